# Generated scripts that are very long or very deep, each run through
# rbhost: every one must end with its expected status and a clear message,
# never with a crash. Chains just inside the limits run and print the sum
# they compute; chains beyond them, nesting beyond them, oversized and
# unreadable scripts are refused before anything runs.
#
#   -DRBHOST=<rbhost> -DWORK=<scratch folder>
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures "")

# check(<name> <status> <stdout regex> <stderr regex> <script path>)
# Each run has a minute: a script that compiles in more than linear time,
# or an input that blocks, fails here instead of holding up the suite.
function(check name status out_re err_re path)
  execute_process(COMMAND "${RBHOST}" --strict "${path}" WORKING_DIRECTORY "${WORK}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc STREQUAL status OR NOT out MATCHES "${out_re}" OR NOT err MATCHES "${err_re}")
    string(SUBSTRING "${out}" 0 300 out)
    string(SUBSTRING "${err}" 0 300 err)
    set(failures "${failures}${name}: status ${rc} (expected ${status})\n  stdout: ${out}\n  stderr: ${err}\n" PARENT_SCOPE)
  endif()
endfunction()

# script(<name> <status> <stdout regex> <stderr regex> <text>)
function(script name status out_re err_re text)
  file(WRITE "${WORK}/${name}.rbs" "${text}")
  check(${name} ${status} "${out_re}" "${err_re}" "${name}.rbs")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(too_long "expression too long: more than 1000 operators, calls or member accesses in one chain")

# Long chains of one operator: 1,000 operators run, 1,001 and 50,000 are
# refused; unary operators count as the others do.
string(REPEAT " + 1" 1000 terms)
script(chain_at_limit 0 "^1001\n$" "^$" "Dim n As Integer = 1${terms}\nPrint Str(n)\n")
script(chain_past_limit 2 "^$" "^chain_past_limit.rbs:1: ${too_long}\n$" "Dim n As Integer = 1${terms} + 1\n")
string(REPEAT "- " 1000 negations)
script(unary_at_limit 0 "^7\n$" "^$" "Dim n As Integer = ${negations}7\nPrint Str(n)\n")
string(REPEAT " + 1" 50000 terms)
script(chain_long 2 "^$" "^chain_long.rbs:1: ${too_long}\n$" "Print \"Print 1\"${terms}\n")
string(REPEAT " + \"x\"" 50000 terms)
script(string_chain_long 2 "^$" "^string_chain_long.rbs:2: ${too_long}\n$" "Dim s As String\ns = \"x\"${terms}\n")
string(REPEAT " And True" 20000 terms)
script(logic_chain_long 2 "^$" "${too_long}" "Print Str(True${terms})\n")

# Member access chains: the parser refuses them before the plugin is asked.
string(REPEAT ".Version" 100000 members)
script(member_chain_long 2 "^$" "^member_chain_long.rbs:2: ${too_long}\n$"
  "Dim c As New ZLibCompressVXQ\nPrint Str(c${members})\n")

# Depth adds up across parentheses: 150 levels of 10 terms each is 1,500 levels.
set(nested "1")
foreach(i RANGE 1 150)
  set(nested "(${nested} + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1)")
endforeach()
script(nested_chains 2 "^$" "^nested_chains.rbs:1: ${too_long}\n$" "Print Str${nested}\n")

# Nesting of parentheses, calls and blocks: 200 levels of each run, more are
# refused.
string(REPEAT "(" 199 open)
string(REPEAT ")" 199 close)
script(parens_at_limit 0 "^1\n$" "^$" "Print Str(${open}1${close})\n")
string(REPEAT "If True Then\n" 200 ifs)
string(REPEAT "End If\n" 200 endifs)
# (counted apart: the innermost block may hold 200 parentheses)
script(blocks_at_limit 0 "^1\n$" "^$" "${ifs}Print Str(${open}1${close})\n${endifs}")
script(blocks_past_limit 2 "^$" "nested too deeply\n$" "If True Then\n${ifs}Print \"in\"\n${endifs}End If\n")
# A run of unary operators, and much deeper nesting.
string(REPEAT "(" 100000 open)
string(REPEAT ")" 100000 close)
script(parens_deep 2 "^$" "^parens_deep.rbs:1: nested too deeply\n$" "Print Str(${open}1${close})\n")
string(REPEAT "Not " 100000 nots)
script(unary_deep 2 "^$" "${too_long}\n$" "Print Str(${nots}True)\n")
string(REPEAT "Str(Len(" 50000 calls)
string(REPEAT "))" 50000 close)
script(calls_deep 2 "^$" "nested too deeply\n$" "Print ${calls}\"x\"${close}\n")
string(REPEAT "If True Then\n" 100000 ifs)
script(blocks_deep 2 "^$" "nested too deeply\n$" "${ifs}")
string(REPEAT "While False\n" 100000 whiles)
script(loops_deep 2 "^$" "nested too deeply\n$" "${whiles}")
string(REPEAT "If True Then " 100000 inline_ifs)
script(one_line_ifs_deep 2 "^$" "nested too deeply\n$" "${inline_ifs}Print \"x\"\n")
string(REPEAT "If True Then " 150 inline_ifs)
script(one_line_ifs_nested 0 "^x\n$" "^$" "${inline_ifs}Print \"x\"\n")

# Long scripts of ordinary lines run to their end.
string(REPEAT "n = n + 1\n" 100000 lines)
script(many_lines 0 "^100000\n$" "^$" "Dim n As Integer\n${lines}Print Str(n)\n")

# Recursion at run time is stopped with a runtime error.
script(recursion_deep 1 "^$" "calls nested too deeply \\(stack overflow\\) in Down\n$"
  "Function Down(n As Integer) As Integer\n  Return Down(n + 1) + 1\nEnd Function\nPrint Str(Down(0))\n")

# Shapes whose compile time grew with the square of their size: a method
# with 200,001 parameters (each compared with every other one), and 40,000
# constants seen by each of 40,000 methods (copied into each one). Linear,
# each takes a second or two even under the sanitizers. The text is made
# from a block of 1,000 repeated with other prefixes: appending to a CMake
# string in a loop is itself quadratic.
function(repeated out count template)
  set(base "")
  foreach(i RANGE 1 1000)
    string(REPLACE "@" "${i}" line "${template}")
    string(APPEND base "${line}")
  endforeach()
  set(text "")
  foreach(j RANGE 1 ${count})
    string(REPLACE "#" "${j}_" chunk "${base}")
    string(APPEND text "${chunk}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
repeated(params 200 "p#@ As Integer = 0, ")
script(many_parameters 0 "^ran\n$" "^$" "Sub S(${params}last As Integer = 0)\nPrint \"ran\"\nEnd Sub\nS\n")
repeated(consts 40 "Const k#@ = 1\n")
repeated(subs 40 "Sub s#@\nEnd Sub\n")
script(constants_and_methods 0 "^1\n$" "^$" "${consts}${subs}Sub Last\nPrint Str(k40_1000)\nEnd Sub\nLast\n")

# Inputs that are not scripts: a folder, an endless device, a FIFO (whose
# open would wait for a writer), an oversized file.
file(MAKE_DIRECTORY "${WORK}/folder.rbs")
check(folder 2 "^$" "^rbhost: cannot read folder.rbs: Is a directory\n$" folder.rbs)
check(endless 2 "^$" "^rbhost: cannot read /dev/zero: not a regular file\n$" "/dev/zero")
execute_process(COMMAND mkfifo "${WORK}/fifo.rbs" RESULT_VARIABLE fifo_rc)
if(NOT fifo_rc STREQUAL "0")
  message(FATAL_ERROR "mkfifo failed: ${fifo_rc}")
endif()
check(fifo 2 "^$" "^rbhost: cannot read fifo.rbs: not a regular file\n$" fifo.rbs)
string(REPEAT "' ....................................................................\n" 1024 kib)
string(REPEAT "${kib}" 256 big)   # 18 MiB of comment lines
script(oversized 2 "^$" "larger than the 16 MiB a script may have\n$" "${big}")

# A byte-order mark at the start is what some editors write: accepted.
string(ASCII 239 187 191 bom)
script(byte_order_mark 0 "^with a mark\n$" "^$" "${bom}Print \"with a mark\"\n")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
