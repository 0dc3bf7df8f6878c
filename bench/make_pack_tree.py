# Writes a game-data-like folder tree for measuring db0 pack: 21,000 files
# (text tables, binary tables, noise like compressed media, run-length
# images), about 290 MB, 40 empty folders. Usage: make_pack_tree.py FOLDER
import os, random, struct, sys
root = sys.argv[1]
rng = random.Random(20240601)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(3000)]
kinds = ['text', 'table', 'media', 'image']
weights = [35, 25, 25, 15]
folders = []
for a in range(12):
    for b in range(rng.randint(5, 30)):
        depth = rng.randint(0, 2)
        parts = [f'{rng.choice(words)}_{a}', f'{rng.choice(words)}{b}'] + [rng.choice(words) for _ in range(depth)]
        folders.append('/'.join(parts))
def text(n):
    out = []; size = 0
    while size < n:
        line = ','.join([str(rng.randint(0, 9999)), rng.choice(words), rng.choice(words), str(rng.randint(0, 500))]) + '\n'
        out.append(line); size += len(line)
    return ''.join(out).encode()[:n]
def table(n):
    recs = []
    base = rng.randint(0, 1000)
    for i in range(n // 16 + 1):
        recs.append(struct.pack('<IHHhhf', base + i, rng.randint(0, 64), rng.randint(0, 3), rng.randint(-100, 100), 0, float(rng.randint(0, 100))))
    return b''.join(recs)[:n]
def image(n):
    out = bytearray()
    while len(out) < n:
        out += bytes([rng.randint(0, 255)]) * rng.randint(1, 40) + rng.randbytes(rng.randint(0, 8))
    return bytes(out[:n])
total = 0; count = 0
target_files = 21000
for i in range(target_files):
    kind = rng.choices(kinds, weights)[0]
    r = rng.random()
    if r < 0.02: n = 0
    elif r < 0.9995: n = int(2 ** rng.uniform(4, 16.5))   # 16 B .. 92 KiB, log-uniform
    else: n = rng.randint(4 << 20, 12 << 20)             # a few large ones
    data = {'text': text, 'table': table, 'media': rng.randbytes, 'image': image}[kind](n)
    folder = os.path.join(root, rng.choice(folders))
    os.makedirs(folder, exist_ok=True)
    ext = {'text': '.csv', 'table': '.tbl', 'media': '.ogg', 'image': '.img'}[kind]
    with open(os.path.join(folder, f'{rng.choice(words)}_{i}{ext}'), 'wb') as f:
        f.write(data)
    total += n; count += 1
for j in range(40):
    os.makedirs(os.path.join(root, rng.choice(folders), f'empty_{j}'), exist_ok=True)
print(count, 'files', total, 'bytes')
