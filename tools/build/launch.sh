# Sourced by the launchers of the host programs (tools/mainctl, tools/board): builds a program only
# when it may be out of date, so a call costs the program and a few milliseconds. The program is
# current when no source, header or CMakeLists.txt under its folders is newer than the mark left by
# the last build that succeeded (the mark is set before that build starts, so an edit made while it
# ran is seen next time); otherwise `cmake --build` decides. A build folder without its cache runs the
# setup and the configure first.
#
#   launch_build TARGET PROGRAM FOLDER...   (folders relative to the tree's top; the caller sets
#                                           $top and $preset; output to stderr)

launch_build() {
  local target=$1 program=$2
  shift 2
  local mark="$program.built" folders=() f
  for f in "$@"; do folders+=("$top/$f"); done
  if [ -x "$program" ] && [ -f "$mark" ] && [ -f "$top/build/$preset/CMakeCache.txt" ] &&
    [ ! "$top/CMakePresets.json" -nt "$mark" ] &&
    [ -z "$(find "${folders[@]}" "$top/cmake" "$top/CMakeLists.txt" -newer "$mark" \
      \( -name '*.cpp' -o -name '*.h' -o -name '*.cmake' -o -name CMakeLists.txt \) -print -quit)" ]; then
    return 0
  fi
  (
    cd "$top"
    if [ ! -f build/$preset/CMakeCache.txt ] || [ ! -f build/$preset/build.ninja ] ||
      [ CMakePresets.json -nt build/$preset/CMakeCache.txt ]; then
      tools/setup/setup.sh
      cmake --preset "$preset" >/dev/null
    fi
    mkdir -p "$(dirname "$mark")"
    : >"$mark.new"
    out=$(cmake --build --preset "$preset" --target "$target" 2>&1) || {
      printf '%s\n' "$out"
      exit 1
    }
    mv -f "$mark.new" "$mark"
  ) >&2
}
