#!/usr/bin/env bash
# The suite's readers of firmware and property-list files beside the common tools, on the same files:
#
#   scripts/compare-tools.sh [runs]      (default 5 runs of each command; the median counts)
#
# Makes 1 MiB and 16 MiB images with srec_cat (S-record, Intel HEX), dfu-suffix (a DFU file, and a DfuSe
# file laid out here) and Python's plistlib (an XML property list), then times the suite's reader
# (file_reader_bench, built Release into build-bench/) and the tool on each. Times are the processes'
# CPU time (user + system, start-up included), so a busy machine does not skew them; the ratio is ours
# over the tool's: below 1 the suite's reader is the faster. Installs srecord and dfu-util when missing
# (as root).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
build="${ORVIK_BENCH_BUILD_DIR:-$root/build-bench}"
python=/usr/bin/python3

missing=()
command -v srec_cat >/dev/null || missing+=(srecord)
command -v dfu-suffix >/dev/null || missing+=(dfu-util)
[[ -x "$python" ]] || missing+=(python3)
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "missing Debian packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f /etc/profile.d/orvik-ccache.sh ]]; then
    . /etc/profile.d/orvik-ccache.sh
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=ON >/dev/null
cmake --build "$build" -j "${ORVIK_BUILD_JOBS:-$(nproc)}" --target file_reader_bench >/dev/null
reader="$build/bin/file_reader_bench"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

for size in 1 16; do
    dir="$scratch/$size"
    mkdir -p "$dir"
    "$python" - "$dir" "$size" <<'EOF'
import datetime, plistlib, struct, sys
folder, mib = sys.argv[1], int(sys.argv[2])
n = mib << 20
image = bytes(((i * 31) + (i >> 9)) & 0xFF for i in range(n))
open(f"{folder}/image.bin", "wb").write(image)
open(f"{folder}/image.dfu", "wb").write(image)
# DfuSe: one target of 64 KiB elements.
elements = b"".join(struct.pack("<II", 0x08000000 + at, 0x10000) + image[at:at + 0x10000]
                    for at in range(0, n, 0x10000))
target = b"Target" + struct.pack("<BI", 0, 1) + b"orvik".ljust(255, b"\0") + struct.pack("<II", len(elements), n >> 16)
body = target + elements
open(f"{folder}/image.dfuse", "wb").write(b"DfuSe" + struct.pack("<BIB", 1, 11 + len(body), 1) + body)
# A property list of the shape settings and update documents take, about the image's size.
entries, top, i = [], {}, 0
while True:
    top[f"device-{i}"] = {
        "name": f"Orvik headset {i}", "serialNumber": f"SN{1000000 + i}", "productID": 0x0A00 + i % 256,
        "battery": 0.5 + (i % 50) / 100, "paired": i % 2 == 0,
        "seen": datetime.datetime(2023, 11, 14, 22, 13, 20) + datetime.timedelta(seconds=i),
        "settings": bytes([i & 0xFF]) * 48, "softphones": ["Skype", "Bria", "Sametime"]}
    i += 1
    if i % 1000 == 0 and len(plistlib.dumps(top)) >= n:
        break
open(f"{folder}/image.plist", "wb").write(plistlib.dumps(top))
EOF
    srec_cat "$dir/image.bin" -binary -o "$dir/image.srec" -motorola -address-length=4 -obs=32
    srec_cat "$dir/image.bin" -binary -o "$dir/image.hex" -intel -obs=32
    dfu-suffix -v 0x1234 -p 0x5678 -d 0x0100 -a "$dir/image.dfu" >/dev/null
    dfu-suffix -v 0x0483 -p 0xDF11 -d 0x0200 -S 0x011A -a "$dir/image.dfuse" >/dev/null
done

"$python" - "$reader" "$scratch" "$runs" <<'EOF'
import os, resource, statistics, subprocess, sys
reader, scratch, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
plistlib_load = ["/usr/bin/python3", "-c", "import plistlib, sys; plistlib.load(open(sys.argv[1], 'rb'))"]

def cpu_seconds(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {done.stderr.decode(errors='replace')}")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

print(f"{'file':<18}{'suite reader':>22}{'tool':>40}{'ratio':>8}")
for size in (1, 16):
    folder = f"{scratch}/{size}"
    cases = [
        ("S-record", "srec", "image.srec", ["srec_cat", "{}", "-motorola", "-o", "/dev/null", "-binary"], "srec_cat"),
        ("Intel HEX", "hex", "image.hex", ["srec_cat", "{}", "-intel", "-o", "/dev/null", "-binary"], "srec_cat"),
        ("DFU (CSR)", "dfu", "image.dfu", ["dfu-suffix", "-c", "{}"], "dfu-suffix -c"),
        ("DfuSe", "dfuse", "image.dfuse", ["dfu-suffix", "-c", "{}"], "dfu-suffix -c"),
        ("property list", "plist", "image.plist", plistlib_load + ["{}"], "plistlib.load"),
    ]
    for label, form, name, tool, tool_name in cases:
        path = f"{folder}/{name}"
        mb = os.path.getsize(path) / 1e6
        ours, theirs = [], []
        for _ in range(runs):
            ours.append(cpu_seconds([reader, form, path]))
            theirs.append(cpu_seconds([part.replace("{}", path) for part in tool]))
        a, b = statistics.median(ours), statistics.median(theirs)
        a, b = max(a, 1e-4), max(b, 1e-4)
        print(f"{label + ' ' + str(size) + ' MiB':<18}{a * 1e3:8.1f} ms {mb / a:7.1f} MB/s"
              f"{tool_name:>16} {b * 1e3:8.1f} ms {mb / b:7.1f} MB/s{a / b:8.2f}")
EOF
