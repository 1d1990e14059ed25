# Writes a C++ source that holds each script as a NUL-ended char array, so
# the scripts stay plain files that ESLint reads while the host gets them
# compiled in:
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<header> -DSCRIPTS=<name>=<file>;... -P embed-scripts.cmake
set(text "// Made by cmake/embed-scripts.cmake from the scripts under web/shell/: edit those.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace norva::shell {\n")
foreach(entry IN LISTS SCRIPTS)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${entry}" ${from} -1 file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "\nextern const char ${name}[] = {\n    ${bytes}0x00};\n")
endforeach()
string(APPEND text "\n}  // namespace norva::shell\n")
# Written only when it changed, so that an unchanged script builds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
