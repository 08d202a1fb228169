#!/usr/bin/env python3
"""Quality cases of footage played at another speed, composed from the development set.

    bench/quality-cases/make_speed_cases.py DEVSET_DIR OUT_DIR

DEVSET_DIR is a built development set (its reencode_span and two_parts cases must be there):
the references are its "explainer" programme (reencode_span/ref.mp4, the animated film) and, for
foreign footage, the music-visualiser recording that opens its "schedule" programme
(two_parts/ref.mkv), which the explainer does not contain. OUT_DIR receives one folder per case
(ref.mp4 hard-linked or copied, query.mp4, gt.json in the development set's format) and a
manifest.json, so that `bench/quality OUT_DIR SCORER` runs them.

Every block is cut from the decoded reference by frame index and retimed on its own:
  drop   the frames kept are chosen by index (`select`): 1.5x keeps two of every three frames,
         2x every other one; query frame k shows reference frame a + floor(speed * k).
  blend  timestamps divided by the speed, then `framerate=25` blends the two nearest frames;
         query frame k shows reference time a + speed * k.
  repeat timestamps divided by the speed, then `fps=25` repeats the nearest frame.
The ground truth of a block of M query frames is reference a .. a + speed * (M - 1) (rounded)
against its query frames: linear inside, within half a frame of the frame shown. Block frame
counts are measured with ffprobe and the final count must equal their sum.
"""
import json
import os
import shutil
import subprocess
import sys

FPS = 25
ENC = ['-threads', '1', '-fflags', '+bitexact']
SIZE = (720, 528)

# (case, what it tests, blocks): a block is ('ref', first, last, speed, how) or ('foreign', first, last).
CASES = [
    ('speed_drop15', 'a 24 s part played 1.5 times as fast by dropping every third frame, visualiser footage around',
     [('foreign', 0, 99), ('ref', 800, 1399, 1.5, 'drop'), ('foreign', 100, 199)]),
    ('speed_blend15', 'a 24 s part played 1.5 times as fast, neighbouring frames blended (framerate filter)',
     [('foreign', 20, 119), ('ref', 1700, 2299, 1.5, 'blend'), ('foreign', 130, 229)]),
    ('speed_slow075', 'a 16 s part in slow motion at 0.75 speed, frames repeated',
     [('foreign', 40, 139), ('ref', 300, 699, 0.75, 'repeat'), ('foreign', 150, 249)]),
    ('speed_mixed', 'three parts in one query: at its own speed, fast forward at 2x (every other frame), '
                    'slow motion at 0.5x with blended frames; visualiser footage between',
     [('foreign', 0, 74), ('ref', 2400, 2649, 1.0, 'drop'), ('foreign', 80, 154),
      ('ref', 1000, 1399, 2.0, 'drop'), ('foreign', 160, 234), ('ref', 100, 249, 0.5, 'blend'),
      ('foreign', 240, 314)]),
]


def sh(cmd):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(' '.join(cmd) + '\n' + done.stderr[-3000:] + '\n')
        raise SystemExit('make_speed_cases: command failed')
    return done.stdout


def ffmpeg(args, out):
    sh(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-threads', '2'] + args + ENC + [out])


def count_frames(path):
    return int(sh(['ffprobe', '-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
                   'stream=nb_read_frames', '-of', 'csv=p=0', path]).strip().split(',')[0])


def fit():
    w, h = SIZE
    return (f'scale={w}:{h}:force_original_aspect_ratio=decrease:force_divisible_by=2,'
            f'pad={w}:{h}:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1')


def retime(speed, how):
    if speed == 1.0:
        return ''
    if how == 'drop':
        keep = {1.5: 'lt(mod(n\\,3)\\,2)', 2.0: 'not(mod(n\\,2))'}[speed]
        return f",select='{keep}',setpts=N/({FPS}*TB)"
    if how == 'blend':
        return f',setpts=(PTS-STARTPTS)/{speed},framerate=fps={FPS}'
    return f',setpts=(PTS-STARTPTS)/{speed},fps={FPS}'


def render_block(block, explainer, foreign, path):
    if block[0] == 'foreign':
        _, a, b = block
        graph = f'trim=start_frame={a}:end_frame={b + 1},setpts=PTS-STARTPTS,{fit()}'
        source = foreign
    else:
        _, a, b, speed, how = block
        graph = f'trim=start_frame={a}:end_frame={b + 1},setpts=PTS-STARTPTS{retime(speed, how)}'
        source = explainer
    ffmpeg(['-i', source, '-vf', graph, '-an', '-c:v', 'libx264', '-preset', 'ultrafast', '-qp', '0',
            '-pix_fmt', 'yuv420p', '-r', str(FPS)], path)
    return count_frames(path)


def build_case(name, tests, blocks, explainer, foreign, out_dir):
    folder = os.path.join(out_dir, name)
    os.makedirs(folder, exist_ok=True)
    ref = os.path.join(folder, 'ref.mp4')
    if not os.path.exists(ref):
        try:
            os.link(explainer, ref)
        except OSError:
            shutil.copyfile(explainer, ref)
    parts, segments, layout, start = [], [], [], 0
    for i, block in enumerate(blocks):
        part = os.path.join(folder, f'block{i}.mkv')
        frames = render_block(block, explainer, foreign, part)
        parts.append(part)
        query = [start, start + frames - 1]
        if block[0] == 'ref':
            _, a, _, speed, how = block
            segment = {'ref': [a, a + int(round(speed * (frames - 1)))], 'query': query, 'speed': speed}
            segments.append(segment)
            layout.append({'query': query, 'source': 'reference', 'ref': segment['ref'], 'speed': speed,
                           'transform': how})
        else:
            layout.append({'query': query, 'source': 'foreign', 'schedule_frames': [block[1], block[2]]})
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
        raise SystemExit(f'make_speed_cases: {name} has {total} frames, its blocks {start}')
    gt = {'case': name, 'tests': tests,
          'ref': {'file': 'ref.mp4', 'fps': float(FPS), 'frames': count_frames(ref), 'width': SIZE[0],
                  'height': SIZE[1]},
          'query': {'file': 'query.mp4', 'fps': float(FPS), 'frames': total, 'width': SIZE[0], 'height': SIZE[1]},
          'segments': segments, 'query_layout': layout, 'tolerance_frames': 25,
          'notes': 'frame numbers are 0-based indices of decoded frames, ranges inclusive; inside a segment the '
                   'reference position is linear in the query position (speed reference frames per query frame).'}
    json.dump(gt, open(os.path.join(folder, 'gt.json'), 'w'), indent=1)
    print(f'{name:16s} query {total:5d} fr  ' +
          '  '.join(f"r{s['ref'][0]}-{s['ref'][1]} = q{s['query'][0]}-{s['query'][1]} x{s['speed']}"
                    for s in segments), flush=True)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    devset, out_dir = sys.argv[1], sys.argv[2]
    explainer = os.path.join(devset, 'reencode_span', 'ref.mp4')
    foreign = os.path.join(devset, 'two_parts', 'ref.mkv')
    os.makedirs(out_dir, exist_ok=True)
    for name, tests, blocks in CASES:
        build_case(name, tests, blocks, explainer, foreign, out_dir)
    json.dump({'cases': [{'case': name} for name, _, _ in CASES]},
              open(os.path.join(out_dir, 'manifest.json'), 'w'), indent=1)


if __name__ == '__main__':
    main()
