#!/usr/bin/env bash
# The suite's readers of firmware and property-list files beside the common tools, on the same files:
#
#   scripts/compare-tools.sh [runs]      (default 5 runs of each command; the median counts)
#
# Makes files of 1, 16 and 64 MiB of data (ORVIK_COMPARE_SIZES) as the readers are meant to take them:
# S-records with srec_cat, the 64 KiB the Conexant chip addresses written over and over to the size, with
# the record count; Intel HEX with srec_cat; a DFU file with dfu-suffix and a DfuSe file laid out here; and
# one XML property list with Python's plistlib, under the 1 MiB a property-list file may have. Then times
# the suite's reader (file_reader_bench, built Release into build-bench/) and the tool on each. Times are
# the processes' CPU time (user + system, start-up included), so a busy machine does not skew them, and
# their peak resident memory; the ratio is of the times, ours over the tool's: below 1 the suite's reader
# is the faster. Fails when a reader or a tool refuses its file. The tools come from packages.txt
# (scripts/install-deps.sh installs them, as root).
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of build jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
read -r -a sizes <<<"${ORVIK_COMPARE_SIZES:-1 16 64}"
build="${ORVIK_BENCH_BUILD_DIR:-$root/build-bench}"
python=/usr/bin/python3

# srec_cat and dfu-suffix come from packages.txt (installed here), as every tool the tree uses does.
. "$root/scripts/bench-tree.sh"
open_bench_tree "$build"
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target file_reader_bench >/dev/null
close_bench_tree
reader="$build/bin/file_reader_bench"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The property list: the shape settings and update documents take, as big as the reader's cap allows.
"$python" - "$scratch/settings.plist" <<'EOF'
import datetime, plistlib, sys
cap = 1 << 20

def listing(entries):
    return plistlib.dumps({f"device-{i}": {
        "name": f"Orvik headset {i}", "serialNumber": f"SN{1000000 + i}", "productID": 0x0A00 + i % 256,
        "battery": 0.5 + (i % 50) / 100, "paired": i % 2 == 0,
        "seen": datetime.datetime(2023, 11, 14, 22, 13, 20) + datetime.timedelta(seconds=i),
        "settings": bytes([i & 0xFF]) * 48, "softphones": ["Skype", "Bria", "Sametime"]} for i in range(entries)})

# The most entries that stay within 95 % of the cap, found by halving rather than entry by entry.
fits, over = 64, 128
while len(listing(over)) <= cap * 0.95:
    fits, over = over, over * 2
while over - fits > 1:
    middle = (fits + over) // 2
    fits, over = (middle, over) if len(listing(middle)) <= cap * 0.95 else (fits, middle)
text = listing(fits)
open(sys.argv[1], "wb").write(text)
EOF

for size in "${sizes[@]}"; do
    dir="$scratch/$size"
    mkdir -p "$dir"
    "$python" - "$dir" "$size" <<'EOF'
import struct, sys
folder, mib = sys.argv[1], int(sys.argv[2])
n = mib << 20
chip = bytes(((i * 31) + (i >> 9)) & 0xFF for i in range(1 << 16))
image = chip * (n >> 16)
open(f"{folder}/chip.bin", "wb").write(chip)
open(f"{folder}/image.bin", "wb").write(image)
open(f"{folder}/image.dfu", "wb").write(image)
# DfuSe: one target of 64 KiB elements.
elements = b"".join(struct.pack("<II", 0x08000000 + at, 0x10000) + image[at:at + 0x10000]
                    for at in range(0, n, 0x10000))
target = b"Target" + struct.pack("<BI", 0, 1) + b"orvik".ljust(255, b"\0") + struct.pack("<II", len(elements), n >> 16)
body = target + elements
open(f"{folder}/image.dfuse", "wb").write(b"DfuSe" + struct.pack("<BIB", 1, 11 + len(body), 1) + body)
EOF
    srec_cat "$dir/chip.bin" -binary -o "$dir/chip.srec" -motorola -address-length=4 -obs=32
    "$python" - "$dir/chip.srec" "$size" "$dir/image.srec" <<'EOF'
import sys
chip, mib, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lines = open(chip).read().splitlines()
data = "".join(line + "\n" for line in lines if line.startswith("S3"))
repeats = (mib << 20) >> 16
count = data.count("\n") * repeats
# The 24-bit record count (S6) and the termination record (S7), each with its checksum.
fields = [4, count >> 16 & 0xFF, count >> 8 & 0xFF, count & 0xFF]
s6 = "S6" + "".join(f"{b:02X}" for b in fields) + f"{~sum(fields) & 0xFF:02X}"
with open(out, "w") as f:
    f.write("".join(line + "\n" for line in lines if line.startswith("S0")))
    for _ in range(repeats):
        f.write(data)
    f.write(s6 + "\nS70500000000FA\n")
EOF
    srec_cat "$dir/image.bin" -binary -o "$dir/image.hex" -intel -obs=32
    dfu-suffix -v 0x1234 -p 0x5678 -d 0x0100 -a "$dir/image.dfu" >/dev/null
    dfu-suffix -v 0x0483 -p 0xDF11 -d 0x0200 -S 0x011A -a "$dir/image.dfuse" >/dev/null
    rm "$dir/image.bin" "$dir/chip.bin" "$dir/chip.srec"
done

"$python" - "$reader" "$scratch" "$runs" "${sizes[@]}" <<'EOF'
import os, statistics, subprocess, sys
reader, scratch, runs, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
plistlib_load = ["/usr/bin/python3", "-c", "import plistlib, sys; plistlib.load(open(sys.argv[1], 'rb'))"]

def run(command):
    """The process's CPU time (user + system) in seconds and its peak resident memory in MiB."""
    # The peak as /usr/bin/time sees it: a child of this Python would count the Python it was forked from.
    peak = f"{scratch}/peak"
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + command,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = child.stdout.read()
    child.stdout.close()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {out.decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime, int(open(peak).read().split()[-1]) / 1024

def compare(label, form, path, tool, tool_name):
    mb = os.path.getsize(path) / 1e6
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(run([reader, form, path]))
        theirs.append(run([part.replace("{}", path) for part in tool]))
    a, b = (max(statistics.median(t for t, _ in x), 1e-4) for x in (ours, theirs))
    ma, mb_peak = (statistics.median(m for _, m in x) for x in (ours, theirs))
    print(f"{label:<22}{a * 1e3:8.1f} ms {mb / a:7.1f} MB/s {ma:6.1f} MiB"
          f"{tool_name:>16} {b * 1e3:8.1f} ms {mb / b:7.1f} MB/s {mb_peak:6.1f} MiB{a / b:8.2f}", flush=True)

# Each S-record file writes the chip's 64 KiB over and over: srec_cat is told that is meant.
srec_cat = ["srec_cat", "{}", "-motorola", "-redundant-bytes=ignore", "-o", "/dev/null", "-binary"]
print(f"{'file (MiB of data)':<22}{'suite reader (CPU, speed, peak memory)':>40}{'tool':>16}{'':>35}{'ratio':>8}",
      flush=True)
for size in sizes:
    folder = f"{scratch}/{size}"
    cases = [
        ("S-record", "srec", "image.srec", srec_cat, "srec_cat"),
        ("Intel HEX", "hex", "image.hex", ["srec_cat", "{}", "-intel", "-o", "/dev/null", "-binary"], "srec_cat"),
        ("DFU (CSR)", "dfu", "image.dfu", ["dfu-suffix", "-c", "{}"], "dfu-suffix -c"),
        ("DfuSe", "dfuse", "image.dfuse", ["dfu-suffix", "-c", "{}"], "dfu-suffix -c"),
    ]
    for label, form, name, tool, tool_name in cases:
        compare(f"{label} {size}", form, f"{folder}/{name}", tool, tool_name)
path = f"{scratch}/settings.plist"
compare(f"property list {os.path.getsize(path) / 1e6:.1f} MB", "plist", path, plistlib_load + ["{}"], "plistlib.load")
EOF
