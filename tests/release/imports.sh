#!/usr/bin/env bash
# Usage: tests/release/imports.sh <program.exe>...
# An idle service holds only what every process holds: each program's import table names no
# library outside KERNEL32.dll, ADVAPI32.dll and msvcrt.dll. Everything else a task run needs is
# loaded when the run needs it (platform/win32/SystemLibrary.h). A library here that the list
# lacks is a static import that crept in; a C runtime or mingw library (api-ms-win-crt-*,
# libgcc, libstdc++, libwinpthread) means the program was not linked statically.
set -u
[ $# -gt 0 ] || { echo "usage: $0 <program.exe>..." >&2; exit 2; }
objdump=
for tool in i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump objdump; do
  command -v "$tool" >/dev/null && { objdump=$tool; break; }
done
[ -n "$objdump" ] || { echo "FAIL: no objdump that reads PE files" >&2; exit 1; }
allowed=" advapi32.dll kernel32.dll msvcrt.dll "
failures=0
for program in "$@"; do
  if ! dump=$("$objdump" -p "$program" 2>&1); then
    echo "FAIL: $program: $dump" >&2
    failures=$((failures + 1))
    continue
  fi
  imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$dump")
  if [ -z "$imports" ]; then
    echo "FAIL: $program: no import table read" >&2
    failures=$((failures + 1))
    continue
  fi
  extra=0
  while IFS= read -r library; do
    case "$allowed" in
    *" ${library,,} "*) ;;
    *)
      echo "FAIL: $program imports $library" >&2
      extra=$((extra + 1))
      ;;
    esac
  done <<<"$imports"
  if [ $extra -eq 0 ]; then
    echo "ok: $program imports only $(paste -sd' ' <<<"$imports")"
  else
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ]
