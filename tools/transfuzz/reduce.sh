#!/usr/bin/env bash
# Shrinks a program that transfuzz found translated wrong, with creduce.
#
#   tools/transfuzz/reduce.sh PROG.c BUILD MODE [OUT.c]
#
# BUILD and MODE as transfuzz names them (gcc-O2, nosum).  A candidate stays
# when it still compiles without the warnings that mark undefined behaviour,
# runs clean natively under the undefined-behaviour sanitizer (with csmith's
# own header), and transfuzz still reports a MISMATCH for it in that build
# and mode.  The result goes to OUT.c (default PROG-reduced.c).  TRANSFUZZ_BUILD
# names another build folder (default: the project's build).  Needs creduce
# (apt-get install -y creduce) and everything transfuzz needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 3 ] || { sed -n '2,13p' "$0"; exit 2; }
prog=$(realpath "$1") build=$2 mode=$3
out=${4:-${prog%.c}-reduced.c}
work=$(mktemp -d /tmp/transfuzz-reduce.XXXXXX)
cp "$prog" "$work/prog.c"
cat > "$work/test.sh" <<TEST
#!/usr/bin/env bash
# creduce's test: 0 while prog.c still shows the mismatch and nothing undefined
set -u
gcc -w -O0 -fsanitize=undefined -fno-sanitize-recover=all -I/usr/include/csmith prog.c -o native 2>/dev/null || exit 1
if gcc -c -Wall -Wextra -O1 -I/usr/include/csmith prog.c -o /dev/null 2>&1 |
   grep -qE 'uninitiali|without a cast|no return statement|control reaches end|incompatible pointer|dereferencing|array subscript|out of bounds|\[-Wdiv-by-zero\]|\[-Wreturn-type\]|\[-Wimplicit'; then
  exit 1
fi
timeout 10 ./native >/dev/null 2>&1 || exit 1
python3 "$here/transfuzz.py" --build "${TRANSFUZZ_BUILD:-$here/../../build}" --source prog.c --builds "$build" --modes "$mode" -j 1 --out "$work/tf" \
  --ref-timeout 10 > tf.log 2>&1
grep -q " MISMATCH " tf.log
TEST
chmod +x "$work/test.sh"
(cd "$work" && ./test.sh) || { echo "reduce.sh: $prog does not show a mismatch in $build/$mode" >&2; exit 1; }
(cd "$work" && creduce --n 1 ./test.sh prog.c)
cp "$work/prog.c" "$out"
echo "reduced: $out"
