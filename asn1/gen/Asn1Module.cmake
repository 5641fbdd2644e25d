# molvane_asn1_module(<target> <file.asn>...)
#
# Generates, at build time, the C++ typed classes and constant type
# descriptions of the ASN.1 modules in the files (read together, so they may
# import from each other) and builds them into the static library <target>,
# which links molvane_asn1. Each FILE.asn gives FILE.h and FILE.cpp in the
# build tree at the file's path below the source root, so users include
# e.g. "asn1/schema/LGCP.h". Generated code is never committed.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(MOLVANE_PYTHON3 ${Python3_EXECUTABLE} CACHE INTERNAL "Python 3 for the ASN.1 generator")
set(MOLVANE_ASN1_GEN_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "The ASN.1 generator's folder")

function(molvane_asn1_module target)
  if(NOT ARGN)
    message(FATAL_ERROR "molvane_asn1_module(${target}): no .asn files")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(inputs)
  set(outputs)
  set(sources)
  foreach(file ${ARGN})
    get_filename_component(abs ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel MATCHES "^\\.\\./")
      get_filename_component(rel ${abs} NAME)
    endif()
    get_filename_component(rel_dir ${rel} DIRECTORY)
    get_filename_component(rel_name ${rel} NAME_WLE)
    if(rel_dir)
      set(stem ${rel_dir}/${rel_name})
    else()
      set(stem ${rel_name})
    endif()
    list(APPEND inputs ${abs})
    list(APPEND outputs ${out_dir}/${stem}.h ${out_dir}/${stem}.cpp)
    list(APPEND sources ${out_dir}/${stem}.cpp)
  endforeach()
  file(GLOB scripts ${MOLVANE_ASN1_GEN_DIR}/*.py)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${MOLVANE_PYTHON3} ${MOLVANE_ASN1_GEN_DIR}/asn1gen.py
            --output-dir ${out_dir} --source-root ${CMAKE_SOURCE_DIR} ${inputs}
    DEPENDS ${inputs} ${scripts}
    COMMENT "Generating C++ of the ASN.1 modules of ${target}"
    VERBATIM)
  add_library(${target} STATIC ${outputs})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC molvane_asn1)
endfunction()
