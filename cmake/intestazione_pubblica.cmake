# Copies one public header of src/ into the installed layout, include/classificatore/, where it
# names the others it includes as "classificatore/<subsystem>/<name>.h", so that a user's
# -I<prefix>/include finds them and none can be mistaken for a header of another project.
# Fails when the header includes one of the library's private headers, which is not installed.
#
#   cmake -DSORGENTI=src -DINTESTAZIONE=network/rete.h -DDESTINAZIONE=out.h
#         -DPUBBLICHE="network/rete.h|dataset/dataset.h|..." -P intestazione_pubblica.cmake
cmake_policy(VERSION 3.20)
string(REPLACE "|" ";" pubbliche "${PUBBLICHE}")
file(READ "${SORGENTI}/${INTESTAZIONE}" testo)
string(REGEX MATCHALL "#include \"[^\"]+\"" inclusioni "${testo}")
foreach(inclusione IN LISTS inclusioni)
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" nome "${inclusione}")
  if(NOT EXISTS "${SORGENTI}/${nome}")
    message(FATAL_ERROR "${INTESTAZIONE} includes \"${nome}\", which is not a header of src/")
  endif()
  if(NOT nome IN_LIST pubbliche)
    message(FATAL_ERROR "${INTESTAZIONE} is public but includes \"${nome}\", which is private: "
                        "make \"${nome}\" public or stop including it")
  endif()
  string(REPLACE "${inclusione}" "#include \"classificatore/${nome}\"" testo "${testo}")
endforeach()
file(WRITE "${DESTINAZIONE}.tmp" "${testo}")
file(COPY_FILE "${DESTINAZIONE}.tmp" "${DESTINAZIONE}" ONLY_IF_DIFFERENT)
file(REMOVE "${DESTINAZIONE}.tmp")
