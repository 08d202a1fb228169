#!/usr/bin/env python3
"""Quality cases of copies that fill only part of the query picture, composed from the development set.

    bench/quality-cases/make_region_cases.py DEVSET_DIR OUT_DIR

DEVSET_DIR is a built development set (its reencode_span and two_parts cases must be there): the
reference is its "explainer" programme (reencode_span/ref.mp4, the animated film, 720x528, 3000
frames); the other footage comes from its "schedule" programme (two_parts/ref.mkv): camera shots,
a rocket launch and visualiser recordings (frames 0-759 and 1210-2420), and, for the negative case,
later scenes of the same film (frames 760-1209, look-alike but not in the reference). OUT_DIR
receives one folder per case (ref.mp4 hard-linked or copied, query.mp4, gt.json in the development
set's format) and a manifest.json, so that `bench/quality OUT_DIR SCORER` runs them.

Every query is 1280x720 at 25 fps, composed block by block from frame ranges (`trim`), so each
block's offsets are known by construction:
  pip          a 384x216 inset (the reference picture fitted inside, black bars) 40 pixels from the
               top right corner, over unrelated footage that runs on around and after it
  split        the frame cut in two halves, each 640x720: a reference part in the left half, other
               footage in the right, then the other way round (each part fitted into its half)
  turned       the centre 57 % (width and height) of the reference cut out, turned 3.5 degrees
               (black corners), fitted to the frame; other footage before and after
  refilmed     the reference on a screen filmed by a camera: the picture narrowed at the top
               (keystone, 70 % of the frame's height), a grey surround, blur, grain, a gamma of
               1.3 and the brightness flickering at 3 Hz
  negative     every kind above built from footage the reference does not hold, the later film
               scenes among it
Each query block is rendered alone, its frame count measured with ffprobe, and the final file
must hold their sum.
"""
import json
import os
import shutil
import subprocess
import sys

FPS = 25
W, H = 1280, 720
ENC = ['-threads', '1', '-fflags', '+bitexact']
REF_SIZE = (720, 528)
PIP = (384, 216, W - 40 - 384, 40)          # width, height, x, y of the inset
TURN = (0.57, 3.5)                           # share of the picture kept, degrees
# Inputs: 'ref' the explainer, 'other' the schedule programme (foreign ranges only).
OTHER_LOOKALIKE = (760, 1209)

# A block: (kind, frames, inputs) where inputs are (source, first frame) pairs; a block of N frames
# reads frames first .. first + N - 1 of each.
CASES = [
    ('region_pip', 'a 20 s part as a 384x216 inset at the top right over camera and visualiser footage',
     [('full', 150, [('other', 0)]), ('pip', 500, [('other', 150), ('ref', 600)]),
      ('full', 150, [('other', 1300)])]),
    ('region_split', 'split screen: a 16 s part in the left half beside other footage, then a 14 s part in '
                     'the right half; each fitted into its half',
     [('full', 100, [('other', 1210)]), ('split', 400, [('ref', 200), ('other', 1400)]),
      ('split', 350, [('other', 0), ('ref', 1900)]), ('full', 100, [('other', 2200)])]),
    ('region_turned', 'the centre 57 % of a 20 s part cut out, turned 3.5 degrees and enlarged; other '
                      'footage before and after',
     [('full', 150, [('other', 1711)]), ('turned', 500, [('ref', 1300)]), ('full', 150, [('other', 560)])]),
    ('region_refilmed', 'a 20 s part on a screen filmed by a camera: keystone, surround, blur, grain, '
                        'gamma and brightness flicker',
     [('full', 150, [('other', 1975)]), ('refilmed', 500, [('ref', 2300)]), ('full', 150, [('other', 300)])]),
    ('region_negative', 'shares nothing: an inset of later scenes of the same film over camera footage, a '
                        'split screen, a cut-out turned centre and a re-filmed screen of other footage',
     [('pip', 300, [('other', 1210), ('other', OTHER_LOOKALIKE[0])]),
      ('split', 300, [('other', OTHER_LOOKALIKE[0] + 300), ('other', 1711)]),
      ('turned', 250, [('other', 0)]), ('refilmed', 250, [('other', 2170)])]),
]


def sh(cmd):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(' '.join(cmd) + '\n' + done.stderr[-3000:] + '\n')
        raise SystemExit('make_region_cases: command failed')
    return done.stdout


def ffmpeg(args, out):
    sh(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-threads', '2'] + args + ENC + [out])


def count_frames(path):
    return int(sh(['ffprobe', '-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
                   'stream=nb_read_frames', '-of', 'csv=p=0', path]).strip().split(',')[0])


def fit(w, h):
    return (f'scale={w}:{h}:force_original_aspect_ratio=decrease:force_divisible_by=2,'
            f'pad={w}:{h}:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1')


def cut(i, first, frames):
    return f'[{i}:v]trim=start_frame={first}:end_frame={first + frames},setpts=PTS-STARTPTS'


def graph_of(kind, frames, inputs):
    """The filter graph of one block, ending in [v]."""
    if kind == 'full':
        return cut(0, inputs[0][1], frames) + f',{fit(W, H)}[v]'
    if kind == 'pip':
        w, h, x, y = PIP
        return (cut(0, inputs[0][1], frames) + f',{fit(W, H)}[bg];' + cut(1, inputs[1][1], frames) +
                f',{fit(w, h)}[in];[bg][in]overlay={x}:{y}[v]')
    if kind == 'split':
        half = W // 2
        return (cut(0, inputs[0][1], frames) + f',{fit(half, H)}[l];' + cut(1, inputs[1][1], frames) +
                f',{fit(half, H)}[r];[l][r]hstack=inputs=2[v]')
    if kind == 'turned':
        share, degrees = TURN
        return (cut(0, inputs[0][1], frames) + f',crop=iw*{share}:ih*{share},'
                f'rotate={degrees}*PI/180:fillcolor=black,{fit(W, H)}[v]')
    if kind == 'refilmed':
        # The screen: 86 % of the frame's width at the bottom, 70 % of its height, its top edge
        # 8 % narrower on each side (a camera below the screen's centre, looking up).
        sw, sh_ = int(W * 0.86) // 2 * 2, int(H * 0.70) // 2 * 2
        inset = int(sw * 0.08)
        return (cut(0, inputs[0][1], frames) + f',{fit(sw, sh_)},pad={sw}:{sh_}:0:0,'
                f'perspective=x0={inset}:y0=0:x1={sw - inset}:y1=0:x2=0:y2={sh_}:x3={sw}:y3={sh_}:sense=destination,'
                f'pad={W}:{H}:(ow-iw)/2:(oh-ih)/2+20:color=0x303030,'
                f'gblur=sigma=1.6,noise=alls=14:allf=t,'
                f"eq=gamma=1.3:brightness='0.05*sin(2*PI*3*t)':eval=frame,setsar=1[v]")
    raise SystemExit(f'make_region_cases: unknown block kind {kind}')


def render_block(block, sources, path):
    kind, frames, inputs = block
    args = sum((['-i', sources[source]] for source, _ in inputs), [])
    ffmpeg(args + ['-filter_complex', graph_of(kind, frames, inputs), '-map', '[v]', '-an', '-c:v', 'libx264',
                   '-preset', 'ultrafast', '-qp', '0', '-pix_fmt', 'yuv420p', '-r', str(FPS)], path)
    measured = count_frames(path)
    if measured != frames:
        raise SystemExit(f'make_region_cases: a {kind} block has {measured} frames, not {frames}')
    return measured


def box_of(kind, index):
    """Where the reference picture (input `index` of the block) lies in the query frame: x, y, w, h
    of the box it was fitted into (the fitted picture may leave bars inside it)."""
    if kind == 'pip':
        w, h, x, y = PIP
        return [x, y, w, h]
    if kind == 'split':
        return [index * (W // 2), 0, W // 2, H]
    return [0, 0, W, H]


def build_case(name, tests, blocks, sources, out_dir):
    folder = os.path.join(out_dir, name)
    os.makedirs(folder, exist_ok=True)
    ref = os.path.join(folder, 'ref.mp4')
    if not os.path.exists(ref):
        try:
            os.link(sources['ref'], ref)
        except OSError:
            shutil.copyfile(sources['ref'], ref)
    parts, segments, layout, start = [], [], [], 0
    for i, block in enumerate(blocks):
        kind, frames, inputs = block
        part = os.path.join(folder, f'block{i}.mkv')
        render_block(block, sources, part)
        parts.append(part)
        query = [start, start + frames - 1]
        entry = {'query': query, 'kind': kind, 'inputs': []}
        for index, (source, first) in enumerate(inputs):
            entry['inputs'].append({'source': source, 'frames': [first, first + frames - 1]})
            if source == 'ref':
                segment = {'ref': [first, first + frames - 1], 'query': query, 'query_box': box_of(kind, index)}
                segments.append(segment)
                entry['inputs'][-1]['query_box'] = segment['query_box']
        layout.append(entry)
        start += frames
    inputs = sum((['-i', p] for p in parts), [])
    concat = ''.join(f'[{i}:v]' for i in range(len(parts))) + f'concat=n={len(parts)}:v=1:a=0[v]'
    query_file = os.path.join(folder, 'query.mp4')
    ffmpeg(inputs + ['-filter_complex', concat, '-map', '[v]', '-c:v', 'libx264', '-preset', 'veryfast',
                     '-crf', '23', '-pix_fmt', 'yuv420p', '-r', str(FPS)], query_file)
    for p in parts:
        os.remove(p)
    total = count_frames(query_file)
    if total != start:
        raise SystemExit(f'make_region_cases: {name} has {total} frames, its blocks {start}')
    gt = {'case': name, 'tests': tests,
          'ref': {'file': 'ref.mp4', 'fps': float(FPS), 'frames': count_frames(ref), 'width': REF_SIZE[0],
                  'height': REF_SIZE[1]},
          'query': {'file': 'query.mp4', 'fps': float(FPS), 'frames': total, 'width': W, 'height': H},
          'segments': segments, 'query_layout': layout, 'tolerance_frames': 25,
          'notes': 'frame numbers are 0-based indices of decoded frames, ranges inclusive; "other" frames are '
                   'frames of the schedule programme (two_parts/ref.mkv); query_box is x, y, w, h in query '
                   'pixels of the box the reference picture was fitted into.'}
    json.dump(gt, open(os.path.join(folder, 'gt.json'), 'w'), indent=1)
    print(f'{name:16s} query {total:5d} fr  ' +
          '  '.join(f"r{s['ref'][0]}-{s['ref'][1]} = q{s['query'][0]}-{s['query'][1]} box {s['query_box']}"
                    for s in segments), flush=True)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    devset, out_dir = sys.argv[1], sys.argv[2]
    sources = {'ref': os.path.join(devset, 'reencode_span', 'ref.mp4'),
               'other': os.path.join(devset, 'two_parts', 'ref.mkv')}
    os.makedirs(out_dir, exist_ok=True)
    for name, tests, blocks in CASES:
        build_case(name, tests, blocks, sources, out_dir)
    json.dump({'cases': [{'case': name} for name, _, _ in CASES]},
              open(os.path.join(out_dir, 'manifest.json'), 'w'), indent=1)


if __name__ == '__main__':
    main()
