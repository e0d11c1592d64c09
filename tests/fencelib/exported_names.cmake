# Fails unless LIBRARY defines exactly the nine kill-switch exports as dynamic symbols.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(want KillSwitchActivate KillSwitchDisable KillSwitchPermitAdapter KillSwitchPermitDns
    KillSwitchPermitInterface KillSwitchPermitLan KillSwitchRemoveLan KillSwitchStatus
    KillSwitchVersion)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "exported: ${names}\nwanted: ${want}")
endif()
