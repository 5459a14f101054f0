# Writes a program's man page with help2man from its --help, adds a COMMANDS
# section made of each subcommand's own --help, and compresses the page the
# way Debian wants it (gzip -9n: no name or time stamp, reproducible).
# Arguments: HELP2MAN, PROGRAM, VERSION, INCLUDE (a help2man include file),
# OUTPUT (the page, without .gz).
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()

file(READ ${INCLUDE} include_text)
string(REGEX MATCH "\nSubcommands:\n.*" listing "${help}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${listing}")
if(names)
  string(APPEND include_text "\n[COMMANDS]\n")
  foreach(entry ${names})
    string(STRIP "${entry}" name)
    execute_process(COMMAND ${PROGRAM} ${name} --help OUTPUT_VARIABLE command_help
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${name} --help failed")
    endif()
    # Roff: a leading dot or quote would start a request; backslashes escape.
    string(REPLACE "\\" "\\e" command_help "${command_help}")
    string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" command_help "${command_help}")
    string(APPEND include_text ".TP\n.B ${name}\n.nf\n${command_help}.fi\n")
  endforeach()
endif()
set(include_file ${OUTPUT}.h2m)
file(WRITE ${include_file} "${include_text}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
          --include=${include_file} --output=${OUTPUT} ${PROGRAM}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
execute_process(COMMAND gzip -9nf ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
