# Fails when a file of one room includes what the room may not. Run with cmake -P, given:
#   ROOT       the room's folder
#   NAME       what the room is called in the message
#   RECURSE    ON to check the folders below ROOT as well (the program); a host room is its folder alone,
#              and each folder below it a room of its own with rules of its own
#   QUOTED     the regular expression a quoted include must match. Empty: it must name a file under ROOT
#              (the program)
#   BRACKETED  the regular expression a bracketed include may match besides a standard header (a name
#              with no extension and no folder), such as a format's library; empty: none may
#   STAMP      the file touched when every include is allowed
#   EXCEPT_FILES, EXCEPT_BRACKETED  optional: the files whose paths match EXCEPT_FILES may also include,
#              bracketed, what matches EXCEPT_BRACKETED (the program's checksum paths and the compiler's
#              intrinsics header), so that an exception a room needs in one file does not open the room
if(RECURSE)
  file(GLOB_RECURSE files ${ROOT}/*.h ${ROOT}/*.cpp)
else()
  file(GLOB files ${ROOT}/*.h ${ROOT}/*.cpp)
endif()

function(allowed name pattern result)
  if(NOT pattern STREQUAL "" AND name MATCHES "${pattern}")
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

set(problems "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name ${CMAKE_MATCH_1})
      if(QUOTED)
        allowed(${name} "${QUOTED}" ok)
      elseif(name MATCHES "\\.\\." OR NOT EXISTS ${ROOT}/${name})
        set(ok OFF)
      else()
        set(ok ON)
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(name ${CMAKE_MATCH_1})
      if(name MATCHES "[./]")
        allowed(${name} "${BRACKETED}" ok)
        if(NOT ok AND EXCEPT_FILES AND file MATCHES "${EXCEPT_FILES}")
          allowed(${name} "${EXCEPT_BRACKETED}" ok)
        endif()
      else()
        set(ok ON)
      endif()
    else()
      set(ok OFF)
    endif()
    if(NOT ok)
      list(APPEND problems "${file}: ${line}")
    endif()
  endforeach()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${NAME} may not include:\n  ${text}\n(its README says what it may include)")
endif()
get_filename_component(folder ${STAMP} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(TOUCH ${STAMP})
