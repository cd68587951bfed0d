# The include check refuses what a room may not include and passes what it may: run with cmake -P, given
# CHECK (cmake/check_includes.cmake) and WORK (a scratch folder). Each case writes a room of one file and
# runs the check on it with the rules of the host's store/ (base/ and itself, no library).
function(expect_check name text expected)
  set(room ${WORK}/${name})
  file(REMOVE_RECURSE ${room})
  file(WRITE ${room}/file.cpp "${text}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${room} -DNAME=store/ "-DQUOTED=^(base|store)/" -DBRACKETED=
            -DSTAMP=${room}/checked -P ${CHECK}
    RESULT_VARIABLE result ERROR_VARIABLE output)
  if(expected STREQUAL "pass" AND NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: refused what store/ may include:\n${output}")
  endif()
  if(expected STREQUAL "fail")
    if(result EQUAL 0)
      message(FATAL_ERROR "${name}: passed what store/ may not include")
    endif()
    if(NOT output MATCHES "store/ may not include" OR NOT output MATCHES "file\\.cpp")
      message(FATAL_ERROR "${name}: refused without naming the room and the file:\n${output}")
    endif()
  endif()
endfunction()

expect_check(own_room_and_base "#include \"store/picture.h\"\n#include \"base/error.h\"\n#include <vector>" pass)
expect_check(room_above "#include \"framework/layout.h\"" fail)
expect_check(room_beside "#include \"system/task.h\"" fail)
expect_check(format_library "#include <spng.h>" fail)
expect_check(operating_system_header "#include <unistd.h>" fail)
expect_check(path_up "#include \"../framework/layout.h\"" fail)
expect_check(include_by_macro "#include KALVORY_HEADER" fail)
