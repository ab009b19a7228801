# Sourced by the launchers (tools/run-firmware, tools/mainctl, tools/board): what they share before
# their program runs. Output of the set-up and the build goes to standard error.
#
#   launch_init NAME PROGRAM      sets $top, $preset (host, or TOVI_PRESET's; host32 sets TOVI_HOST32
#                                 for the setup), $name (for messages) and $program (PROGRAM relative
#                                 to the preset's build folder)
#   launch_help_asked ARG...      true when -h or --help comes before any --
#   launch_options SPEC WHAT ARG...
#                                 the usage check that needs no build: SPEC lists the options, each
#                                 followed by = when it takes a value ("--link= --wait="); WHAT is
#                                 "none" when no other argument may follow, else the name of the word
#                                 that must follow them (COMMAND); exits 2 with one line otherwise
#   launch_configure              the setup (at once while its stamp matches) and the configure of a
#                                 build folder without its cache or with presets newer than it
#   launch_build FOLDERS TARGET:PROGRAM...
#                                 builds the targets when the first program may be out of date. It
#                                 is current when the build folder has its cache, every program is
#                                 there with the mark of the last build that succeeded, and no source
#                                 or build file (*.c, *.cpp, *.h, CMake files, tools/build/) under
#                                 FOLDERS (relative to the tree's top; "." is the whole tree but
#                                 build/ and third_party/) or cmake/, nor the presets, the setup's
#                                 stamp or git's head and index (the version record's) is newer than
#                                 that mark. The marks are set before the build starts, so an edit
#                                 made while it ran is seen next time; otherwise `cmake --build`
#                                 decides (its output only when it failed, where $launch_quiet is
#                                 set).

launch_init() {
  name=$1
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  preset=${TOVI_PRESET:-host}  # host32: the 32-bit build
  if [ "$preset" = host32 ]; then export TOVI_HOST32=1; fi  # the setup makes 32-bit programs run
  program="$top/build/$preset/$2"
}

launch_help_asked() {
  local a
  for a in "$@"; do
    [ "$a" = -- ] && return 1
    if [ "$a" = -h ] || [ "$a" = --help ]; then return 0; fi
  done
  return 1
}

launch_options() {
  local spec=" ${1//$'\n'/ } " what=$2 a
  shift 2
  while [ $# -gt 0 ]; do
    a=$1
    case $a in
      --) shift; break ;;
      --*=*)
        [[ $spec == *" ${a%%=*}= "* ]] || launch_usage "unknown option '${a%%=*}'" ;;
      -*)
        if [[ $spec == *" $a= "* ]]; then
          [ $# -ge 2 ] || launch_usage "$a needs a value"
          shift
        elif [[ $spec != *" $a "* ]]; then
          launch_usage "unknown option '$a'"
        fi ;;
      *) break ;;
    esac
    shift
  done
  if [ "$what" = none ]; then
    [ $# -eq 0 ] || launch_usage "unexpected argument '$1'"
  elif [ $# -eq 0 ]; then
    launch_usage "no $what given"
  fi
}

launch_usage() {
  echo "$name: $1 (see --help)" >&2
  exit 2
}

launch_configure() {
  (
    cd "$top"
    tools/setup/setup.sh
    if [ ! -f "build/$preset/CMakeCache.txt" ] || [ ! -f "build/$preset/build.ninja" ] ||
      [ CMakePresets.json -nt "build/$preset/CMakeCache.txt" ]; then
      cmake --preset "$preset" >/dev/null
    fi
  ) >&2
}

# git's folder of this tree (a worktree's .git file names it), without starting a process.
launch_git_dir() {
  local line
  git_dir="$top/.git"
  if [ -f "$git_dir" ]; then
    read -r line <"$git_dir" && git_dir=${line#gitdir: }
    case $git_dir in /*) ;; *) git_dir="$top/$git_dir" ;; esac
  fi
}

launch_build() {
  local folders=() targets=() programs=() f t mark
  for f in $1; do
    if [ "$f" = . ]; then folders+=("$top"); else folders+=("$top/$f"); fi
  done
  shift
  for t in "$@"; do
    targets+=("${t%%:*}")
    programs+=("$top/build/$preset/${t#*:}")
  done
  mark="${programs[0]}.built"
  launch_git_dir
  if launch_current "${programs[@]}" &&
    [ -z "$(find "${folders[@]}" "$top/cmake" "$top/CMakeLists.txt" "$top/CMakePresets.json" \
      "$top/build/setup.stamp" "$git_dir/HEAD" "$git_dir/index" \
      \( -path "$top/build" -o -path "$top/third_party" -o -path "$top/.git" \) -prune -o \
      -newer "$mark" \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.cmake' -o \
      -name CMakeLists.txt -o -name '*.in' -o -name '*.json' -o -path "$top/tools/build/*" -o \
      -name setup.stamp -o -path "$git_dir/*" \) \
      -print -quit 2>/dev/null)" ]; then
    return 0
  fi
  launch_configure || return 1
  (
    cd "$top"
    for f in "${programs[@]}"; do
      if [ ! -d "${f%/*}" ]; then mkdir -p "${f%/*}"; fi
      : >"$f.built.new"
    done
    if [ -n "${launch_quiet:-}" ]; then
      out=$(cmake --build --preset "$preset" --target "${targets[@]}" 2>&1) || {
        printf '%s\n' "$out"
        exit 1
      }
    else
      cmake --build --preset "$preset" --target "${targets[@]}" || exit 1
    fi
    for f in "${programs[@]}"; do mv -f "$f.built.new" "$f.built"; done
  ) >&2
}

launch_current() {  # PROGRAM...: the build folder configured, every program there with its mark
  local p
  [ -f "$top/build/$preset/CMakeCache.txt" ] && [ -f "$top/build/$preset/build.ninja" ] || return 1
  for p in "$@"; do
    [ -x "$p" ] && [ -f "$p.built" ] || return 1
  done
}
