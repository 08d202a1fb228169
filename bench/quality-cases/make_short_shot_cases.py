#!/usr/bin/env python3
"""A quality case of many short shots, composed from the development set like a trailer.

    bench/quality-cases/make_short_shot_cases.py DEVSET_DIR OUT_DIR

DEVSET_DIR is a built development set (its reencode_span and two_parts cases must be there).
The reference is its "explainer" programme (the animated film); the query is 13 shots of it,
1.4 to 4 s long, in another order than the film's, with hard cuts and three shots of the
music-visualiser recording that opens the "schedule" programme between them (footage the film
does not contain). OUT_DIR receives the case folder (ref.mp4 hard-linked or copied, query.mp4,
gt.json in the development set's format) and a manifest.json, so that
`bench/quality OUT_DIR SCORER` runs it. The blocks are cut and measured as in
make_speed_cases.py, whose helpers this uses.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_speed_cases as compose  # noqa: E402


def shot(first, frames):
    return ('ref', first, first + frames - 1, 1.0, 'cut')


CASES = [
    ('trailer13', '13 shots of the film, 1.4-4 s each, out of order, hard cuts, three visualiser shots between',
     [shot(2210, 75), shot(140, 45), ('foreign', 0, 39), shot(1500, 100), shot(820, 35), shot(2650, 70),
      shot(420, 60), ('foreign', 200, 249), shot(1010, 40), shot(2900, 90), shot(1270, 55), shot(600, 50),
      ('foreign', 300, 337), shot(1880, 85), shot(60, 38), shot(2430, 65)]),
]


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    devset, out_dir = sys.argv[1], sys.argv[2]
    explainer = os.path.join(devset, 'reencode_span', 'ref.mp4')
    foreign = os.path.join(devset, 'two_parts', 'ref.mkv')
    os.makedirs(out_dir, exist_ok=True)
    for name, tests, blocks in CASES:
        compose.build_case(name, tests, blocks, explainer, foreign, out_dir)
    json.dump({'cases': [{'case': name} for name, _, _ in CASES]},
              open(os.path.join(out_dir, 'manifest.json'), 'w'), indent=1)


if __name__ == '__main__':
    main()
