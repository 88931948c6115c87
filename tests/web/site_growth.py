#!/usr/bin/env python3
"""What a change adds to the page's download: two built sites (make web's
SITE folders, before and after) compared file by file, raw, gzip -9 and
as the page's server sends it (the .br copies the build writes).
Usage: site_growth.py BEFORE_SITE AFTER_SITE"""
import gzip
import os
import sys


def sizes(site):
    out = {}
    for name in sorted(os.listdir(site)):
        path = os.path.join(site, name)
        # The icons go as they are; the compressed copies are the files'.
        if name.endswith(('.gz', '.br', '.png')) or not os.path.isfile(path):
            continue
        raw = open(path, 'rb').read()
        packed = len(gzip.compress(raw, 9, mtime=0))
        brotli = os.path.getsize(path + '.br') if os.path.exists(path + '.br') else packed
        out[name] = (len(raw), packed, brotli)
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    before, after = sizes(sys.argv[1]), sizes(sys.argv[2])
    total_before, total_after = [0, 0, 0], [0, 0, 0]
    print('| file | raw | gzip -9 | brotli |')
    print('|---|---|---|---|')
    for name in sorted(set(before) | set(after)):
        b, a = before.get(name, (0, 0, 0)), after.get(name, (0, 0, 0))
        for i in range(3):
            total_before[i] += b[i]
            total_after[i] += a[i]
        if a != b:
            print(f'| {name} | ' + ' | '.join(f'{b[i]} -> {a[i]} ({a[i] - b[i]:+})' for i in range(3)) + ' |')
    print('| all | ' + ' | '.join(f'{total_before[i]} -> {total_after[i]} ({total_after[i] - total_before[i]:+})'
                                  for i in range(3)) + ' |')


main()
