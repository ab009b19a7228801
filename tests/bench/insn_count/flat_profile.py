#!/usr/bin/env python3
"""Flat profile of the difference between two insn_count runs of one program (a longer run minus a
shorter one leaves out start-up): instructions per function, most first.
  flat_profile.py PROGRAM SHORT.prof LONG.prof [ROWS]"""
import sys, bisect, subprocess, collections
binary, a, b = sys.argv[1], sys.argv[2], sys.argv[3]
syms = []
for line in subprocess.run(['nm', '-C', '--defined-only', '-S', binary], capture_output=True, text=True).stdout.splitlines():
    parts = line.split(' ', 3)
    if len(parts) == 4 and parts[2] in 'tTwW':
        syms.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
syms.sort()
starts = [s[0] for s in syms]
def load(p):
    d = collections.Counter()
    for line in open(p):
        f = line.split()
        if f[0] == 'total': continue
        d[int(f[0], 16)] += int(f[1]) * int(f[2])
    return d
da, db = load(a), load(b)
fun = collections.Counter()
for addr in set(da) | set(db):
    n = db[addr] - da[addr]
    i = bisect.bisect_right(starts, addr) - 1
    if i >= 0 and addr < syms[i][0] + max(syms[i][1], 1):
        name = syms[i][2]
    else:
        name = '(shared libraries)'
    fun[name] += n
total = sum(fun.values())
print('total', total)
for name, n in fun.most_common(int(sys.argv[4]) if len(sys.argv) > 4 else 40):
    print(f'{100*n/total:5.1f}% {n/total*1e0:12.4f} {name[:150]}')
