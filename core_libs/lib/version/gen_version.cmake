# Writes version_build.h from the source tree, at build time. Without a git tree (or without git) the
# values of the reference build stand: hash 75fab3b3, branch 0.1.0-rc, date 2025-09-01, clean (or
# those given as -DGIT_HASH=... -DGIT_BRANCH=... -DBUILD_DATE=... -DDIRTY=...).
# The file is rewritten only when a value changes, so an unchanged tree recompiles nothing. DEPFILE
# receives what the values were read from (git's head, index and branch, every tracked file), so the
# build runs this again only when one of those changed; OUTPUT.stamp marks the run. The date is the
# day of that run.
#
# cmake -DSOURCE_DIR=... -DOUTPUT=... -DTEMPLATE=... -DDEPFILE=... -DVERSION=... -DTARGET=...
#       -DFIRMWARE_ORIGIN=... -DGIT_ORIGIN=... [-DNO_GIT=ON] -P gen_version.cmake

foreach(kv GIT_HASH=75fab3b3 GIT_BRANCH=0.1.0-rc BUILD_DATE=2025-09-01 DIRTY=false)
  string(REPLACE "=" ";" kv "${kv}")
  list(GET kv 0 var)
  list(GET kv 1 value)
  if(NOT DEFINED ${var})
    set(${var} "${value}")
  endif()
endforeach()

find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE AND NOT NO_GIT)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=8 HEAD
    OUTPUT_VARIABLE hash RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND hash)
    set(GIT_HASH "${hash}")
    string(TIMESTAMP BUILD_DATE "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH
    # What git's state is made of: the head, the index and the branch's ref (the worktree's own and the
    # shared ones), and every tracked file, whose edit makes the tree dirty; then the branch's name.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --absolute-git-dir
                            --git-common-dir --symbolic-full-name HEAD --abbrev-ref HEAD
      OUTPUT_VARIABLE dirs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" dirs "${dirs}")
    list(LENGTH dirs n)
    if(n LESS 4)
      message(FATAL_ERROR "gen_version: git rev-parse gave no git folder and branch for ${SOURCE_DIR}")
    endif()
    list(GET dirs 0 git_dir)
    list(GET dirs 1 common_dir)
    list(GET dirs 2 ref)
    list(GET dirs 3 branch)
    get_filename_component(common_dir "${common_dir}" ABSOLUTE BASE_DIR "${SOURCE_DIR}")
    set(read_from ${git_dir}/HEAD ${git_dir}/index ${common_dir}/packed-refs)
    if(NOT ref STREQUAL "HEAD")
      list(APPEND read_from ${common_dir}/${ref})
    endif()
    if(branch STREQUAL "HEAD")  # detached: name the tag if there is one
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --tags --exact-match
        OUTPUT_VARIABLE tag RESULT_VARIABLE tag_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(tag_rc EQUAL 0 AND tag)
        set(branch "${tag}")
      endif()
    endif()
    if(branch)
      set(GIT_BRANCH "${branch}")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} --no-optional-locks status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} -c core.quotePath=false ls-files
      OUTPUT_VARIABLE tracked OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(changes)
      set(DIRTY "true")
      # A tracked file deleted from the tree is no file to depend on (only a dirty tree lacks one).
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} -c core.quotePath=false ls-files --deleted
        OUTPUT_VARIABLE deleted OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(deleted)
        set(tracked "\n${tracked}\n")
        string(REPLACE "\n" ";" deleted "${deleted}")
        foreach(f ${deleted})
          string(REPLACE "\n${f}\n" "\n" tracked "${tracked}")
        endforeach()
        string(STRIP "${tracked}" tracked)
      endif()
    else()
      set(DIRTY "false")
    endif()
  endif()
endif()

# texts end up in C string literals
foreach(var GIT_HASH GIT_BRANCH BUILD_DATE VERSION FIRMWARE_ORIGIN GIT_ORIGIN)
  string(REPLACE "\\" "\\\\" ${var} "${${var}}")
  string(REPLACE "\"" "\\\"" ${var} "${${var}}")
endforeach()

configure_file(${TEMPLATE} ${OUTPUT}.tmp @ONLY)
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

if(DEFINED DEPFILE)
  set(deps "")
  foreach(f ${read_from})
    if(EXISTS "${f}" AND NOT IS_DIRECTORY "${f}")
      string(REPLACE " " "\\ " f "${f}")
      string(APPEND deps " \\\n  ${f}")
    endif()
  endforeach()
  # The tracked files as one text, not one by one: they are a thousand and more.
  if(tracked)
    string(REPLACE " " "\\ " top "${SOURCE_DIR}/")
    string(REPLACE " " "\\ " tracked "${tracked}")
    string(REPLACE "\n" " \\\n  ${top}" tracked "${tracked}")
    string(APPEND deps " \\\n  ${top}${tracked}")
  endif()
  file(WRITE ${DEPFILE}.tmp "${OUTPUT}.stamp:${deps}\n")
  file(COPY_FILE ${DEPFILE}.tmp ${DEPFILE} ONLY_IF_DIFFERENT)
  file(REMOVE ${DEPFILE}.tmp)
endif()
file(TOUCH ${OUTPUT}.stamp)
