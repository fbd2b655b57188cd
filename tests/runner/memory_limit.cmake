# A long script of short statements runs in memory in proportion to its
# size: 1,000,000 one-statement lines (4 MiB) run under a limit of 512 MiB
# of address space. Each statement once took about 1.3 KB (tokens, tree and
# nodes all held at once), 1.3 GB for this script. Under a limit too small
# to compile it, the same script is refused with a message (status 2), not
# an internal error.
#
#   -DRBHOST=<rbhost> -DWORK=<scratch folder>
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPEAT "x=1\n" 500000 half)
file(WRITE "${WORK}/short_lines.rbs" "Dim x As Integer\n${half}${half}x = x + 1\nPrint Str(x)\n")

# expect(<KiB of address space> <status> <stdout> <stderr regex>)
function(expect limit status want_out err_re)
  execute_process(COMMAND sh -c "ulimit -v ${limit} && exec \"\$0\" \"\$@\"" "${RBHOST}" --strict short_lines.rbs
    WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc STREQUAL status OR NOT out STREQUAL want_out OR NOT err MATCHES "${err_re}")
    string(SUBSTRING "${err}" 0 300 err)
    message(FATAL_ERROR "short_lines.rbs in ${limit} KiB: status ${rc}, stdout '${out}', stderr '${err}'")
  endif()
endfunction()

expect(524288 0 "2\n" "^$")
expect(65536 2 "" "^rbhost: out of memory (reading|compiling) short_lines.rbs\n$")
