# A long script of short statements runs in memory in proportion to its
# size: 2,000,000 one-statement lines (8 MiB) run under a limit of 1 GiB of
# address space. Each statement once took about 1.3 KB (tokens, tree and
# nodes all held at once), 2.6 GB for this script.
#
#   -DRBHOST=<rbhost> -DWORK=<scratch folder>
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPEAT "x=1\n" 1000000 half)
file(WRITE "${WORK}/short_lines.rbs" "Dim x As Integer\n${half}${half}x = x + 1\nPrint Str(x)\n")
execute_process(COMMAND sh -c "ulimit -v 1048576 && exec \"\$0\" \"\$@\"" "${RBHOST}" --strict short_lines.rbs
  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0" OR NOT out STREQUAL "2\n" OR NOT err STREQUAL "")
  string(SUBSTRING "${err}" 0 300 err)
  message(FATAL_ERROR "short_lines.rbs: status ${rc}, stdout '${out}', stderr '${err}'")
endif()

# Under a limit too small to compile it, the same script is refused with a
# message (status 2), not an internal error.
execute_process(COMMAND sh -c "ulimit -v 131072 && exec \"\$0\" \"\$@\"" "${RBHOST}" --strict short_lines.rbs
  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "2" OR NOT out STREQUAL "" OR NOT err MATCHES "^rbhost: out of memory (reading|compiling) short_lines.rbs\n$")
  string(SUBSTRING "${err}" 0 300 err)
  message(FATAL_ERROR "short_lines.rbs in 128 MiB: status ${rc}, stdout '${out}', stderr '${err}'")
endif()
