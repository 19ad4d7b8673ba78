#!/usr/bin/env bash
# Reads the built programs' ELF headers: position independent, full RELRO and immediate
# binding, the stack protector in use, and (when FORTIFY is ON) the checked string and
# memory functions. Usage: hardening_test.sh FORTIFY PROGRAM...
set -u
fortify=$1
shift
command -v readelf >/dev/null || { echo "SKIPPED: readelf is not installed"; exit 77; }
for prog in "$@"; do
  name=$(basename "$prog")
  readelf -h "$prog" | grep -qE 'Type: +DYN' || { echo "FAILED: $name is not position independent"; exit 1; }
  readelf -lW "$prog" | grep -q 'GNU_RELRO' || { echo "FAILED: $name has no RELRO segment"; exit 1; }
  readelf -dW "$prog" | grep -qE 'BIND_NOW|FLAGS.*NOW' || { echo "FAILED: $name is not bound at once"; exit 1; }
  syms=$(readelf -sW --dyn-syms "$prog")
  grep -q '__stack_chk_fail' <<<"$syms" || { echo "FAILED: $name has no stack protector"; exit 1; }
  if [ "$fortify" = ON ]; then
    grep -qE '__[a-z_]+_chk(@|$| )' <<<"$(grep -v __stack_chk <<<"$syms")" ||
      { echo "FAILED: $name calls no fortified function"; exit 1; }
  fi
done
echo PASSED
