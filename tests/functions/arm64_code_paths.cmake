# Runs the checksum differential test under the emulator with its log of
# translated code (qemu's -d in_asm), and fails unless the code it ran holds
# the instructions that libdeflate's arm64 CRC-32 and Adler-32 loops are
# made of.
#
#   -DEMULATOR=<emulator and its options, separated by |> -DPROGRAM=<functions_tests>
#   -DLOG=<log file>
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE "${LOG}")
execute_process(COMMAND ${emulator} -d in_asm -D "${LOG}" "${PROGRAM}"
    --gtest_filter=ChecksumDifferentialTest.*
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the differential test failed (status ${rc}):\n${out}")
endif()

# Each line of the log: address, instruction word, its disassembly.
# crc32x: the CRC-32 instructions, 8 bytes a step; pmull: the carry-less
# multiplies that fold long inputs; udot: the dot products of the Adler-32
# loop, which the emulator's disassembler does not name, so found by their
# encoding (UDOT on 16 bytes: 0x6e809400, Rm, Rn and Rd in the free bits).
set(word "^0x[0-9a-f]+: +")
set(pattern_crc32x "${word}[0-9a-f]+ +crc32x ")
set(pattern_pmull "${word}[0-9a-f]+ +pmull ")
set(pattern_udot "${word}6e[89][0-9a-f]9[4-7][0-9a-f][0-9a-f] ")
set(missing "")
foreach(insn crc32x pmull udot)
  file(STRINGS "${LOG}" hits REGEX "${pattern_${insn}}" LIMIT_COUNT 1)
  if(NOT hits)
    list(APPEND missing ${insn})
  endif()
endforeach()
if(missing)
  list(JOIN missing " and no " missing)
  message(FATAL_ERROR "the differential test ran no ${missing} instruction: libdeflate took "
    "another way than its arm64 loops (does the emulator offer the CRC, PMULL and dot product "
    "extensions? qemu-aarch64 -cpu max does)")
endif()
file(REMOVE "${LOG}")
message(STATUS "libdeflate's arm64 CRC-32 and Adler-32 loops ran and matched zlib")
