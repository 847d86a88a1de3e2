# Reads the include lines of the SQL stages under ROOT and fails when a
# stage includes a header of a stage it may not use. STAGES lists the stages
# in the order of a statement's way, USES_<stage> the stages its library
# links (both comma-separated). Run by the test sql_stage_order:
#   cmake -DROOT=src/sql -DSTAGES=parse,check -DUSES_check=parse -P stage_order.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" stages "${STAGES}")
set(wrong)
set(before)
foreach(stage ${stages})
  list(APPEND before ${stage})
  string(REPLACE "," ";" uses "${USES_${stage}}")
  set(code_may ${stage} ${uses})
  file(GLOB_RECURSE files RELATIVE ${ROOT}
       ${ROOT}/${stage}/*.h ${ROOT}/${stage}/*.hh ${ROOT}/${stage}/*.cpp
       ${ROOT}/${stage}/*.y ${ROOT}/${stage}/*.l)
  foreach(f ${files})
    if(f MATCHES "_test\\.cpp$" OR f MATCHES "/testing/")
      set(may ${before})
    else()
      set(may ${code_may})
    endif()
    file(STRINGS ${ROOT}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"sql/")
    foreach(line ${includes})
      string(REGEX MATCH "\"sql/([a-z_]+)/[^\"]*\"" inc "${line}")
      if(NOT CMAKE_MATCH_1 IN_LIST may)
        list(APPEND wrong "${f}: #include ${inc}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(wrong)
  list(JOIN wrong "\n  " text)
  message(FATAL_ERROR "SQL stages including a header of a stage they may not use:\n  ${text}")
endif()
message(STATUS "SQL stages: every include follows the stage order")
