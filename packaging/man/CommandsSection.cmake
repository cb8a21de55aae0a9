# Writes the COMMANDS section help2man adds to corvanta-cli's manual page:
# each command's own --help as the program prints it.
# Usage: cmake -DPROGRAM=corvanta-cli -DOUTPUT=file -P CommandsSection.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
string(FIND "${top}" "Subcommands:\n" start)
if(status OR start EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} --help lists no commands")
endif()
string(SUBSTRING "${top}" ${start} -1 listing)
string(REGEX MATCHALL "\n  [a-z]+" commands "${listing}")

set(section "[COMMANDS]\n")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE text)
  # roff reads a backslash as an escape and a leading dot or quote as a request.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "\n${text}")
  string(APPEND section ".SS ${command}\n.nf${text}.fi\n")
endforeach()
file(WRITE "${OUTPUT}" "${section}")
