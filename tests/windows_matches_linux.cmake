# The Windows programs against the Linux ones on the same board: the boards
# that zental-mkboard.exe and zental-mkboard make are the same, and so are the
# bulletins that zental.exe and zental write from it, byte for byte.
#   -DWINE="env|WINEPREFIX=...|wine"  -DZENTAL=zental.exe  -DMKBOARD=zental-mkboard.exe
#   -DLINUX_BUILD=folder of the Linux build  -DWORK=scratch folder
string(REPLACE "|" ";" wine "${WINE}")
foreach(program IN ITEMS zental tools/zental-mkboard)
  if(NOT EXISTS ${LINUX_BUILD}/${program})
    message(FATAL_ERROR "No Linux build in ${LINUX_BUILD}: run `cmake --workflow --preset test` first.")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run_in folder)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${folder} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} in ${folder} ended with ${status}:\n${out}")
  endif()
endfunction()

run_in(${WORK} ${wine} ${MKBOARD} windows --users 20000 --seed 7)
run_in(${WORK} ${LINUX_BUILD}/tools/zental-mkboard linux --users 20000 --seed 7)
foreach(name IN ITEMS PCBOARD.DAT ZENTAL.CFG USERS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows/${name} ${WORK}/linux/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "zental-mkboard.exe and zental-mkboard wrote different ${name}")
  endif()
endforeach()

# Redirected output: the plain lines, the same on both.
run_in(${WORK}/windows ${wine} ${ZENTAL})
run_in(${WORK}/linux ${LINUX_BUILD}/zental)
file(SIZE ${WORK}/linux/BLT1 size)
if(size LESS 1000)
  message(FATAL_ERROR "the Linux bulletin is only ${size} bytes")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows/BLT1 ${WORK}/linux/BLT1
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "zental.exe and zental wrote different bulletins: ${WORK}/windows/BLT1 ${WORK}/linux/BLT1")
endif()
message(STATUS "The same board and the same ${size}-byte bulletin from both builds")
