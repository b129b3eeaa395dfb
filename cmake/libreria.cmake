# The library as its users see it: public headers under include/classificatore/, the static
# library, the program, a CMake package and a pkg-config file, all installed by cmake --install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public headers: those a user of the library calls, and every header of src/ they include.
# The training engine's internals must stay out of them: only the library's own sources and
# tests include those. A header added to src/ stays private until a public one includes it.
set(intestazioni_pubbliche classificatore.h errore.h network/rete.h network/forma.h dataset/dataset.h
    dataset/campioni.h dataset/idx.h inference/valutazione.h
    inference/sigmoidi.h inference/softmax.h training/gradienti.h training/correzione.h
    training/addestramento.h weights/file_pesi.h weights/stampa.h)
set(intestazioni_interne motore/motore.h motore/nuclei.h motore/nuclei.inc
    motore/limite.h motore/scelta_nuclei.h macchina/istruzioni.h numerica/vie.h squadra/squadra.h squadra/piano.h squadra/segnali.h squadra/membro.h
    macchina/orologio.h macchina/processori.h motore/disposizione.h
    training/passi.h)
set(da_leggere ${intestazioni_pubbliche})
while(da_leggere)
  list(POP_FRONT da_leggere intestazione)
  set(percorso ${CMAKE_SOURCE_DIR}/src/${intestazione})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${percorso})
  file(STRINGS ${percorso} inclusioni REGEX "^#include \"")
  foreach(inclusione IN LISTS inclusioni)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" nome "${inclusione}")
    if(nome IN_LIST intestazioni_interne)
      message(FATAL_ERROR "${intestazione} is public but includes the engine's internal ${nome}")
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/src/${nome} AND NOT nome IN_LIST intestazioni_pubbliche)
      list(APPEND intestazioni_pubbliche ${nome})
      list(APPEND da_leggere ${nome})
    endif()
  endforeach()
endwhile()
list(JOIN intestazioni_pubbliche "|" elenco_pubbliche)

# The public headers in their installed layout, made in the build tree too, where the examples
# include them exactly as a user's program does.
set(cartella_pubblica ${CMAKE_BINARY_DIR}/include)
set(copie_pubbliche "")
foreach(intestazione IN LISTS intestazioni_pubbliche)
  set(copia ${cartella_pubblica}/classificatore/${intestazione})
  add_custom_command(
    OUTPUT ${copia}
    COMMAND ${CMAKE_COMMAND} -DSORGENTI=${CMAKE_SOURCE_DIR}/src -DINTESTAZIONE=${intestazione}
            -DDESTINAZIONE=${copia} "-DPUBBLICHE=${elenco_pubbliche}"
            -P ${CMAKE_SOURCE_DIR}/cmake/intestazione_pubblica.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/src/${intestazione} ${CMAKE_SOURCE_DIR}/cmake/intestazione_pubblica.cmake
    COMMENT "Public header classificatore/${intestazione}" VERBATIM)
  list(APPEND copie_pubbliche ${copia})
  get_filename_component(sottocartella ${intestazione} DIRECTORY)
  install(FILES ${copia} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/classificatore/${sottocartella})
endforeach()
add_custom_target(intestazioni_pubbliche DEPENDS ${copie_pubbliche})
add_dependencies(classificatore_lib intestazioni_pubbliche)

set_target_properties(classificatore_lib PROPERTIES OUTPUT_NAME classificatore
                                                    EXPORT_NAME classificatore)
target_include_directories(classificatore_lib PUBLIC
  $<BUILD_INTERFACE:${cartella_pubblica}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The headers' inline arithmetic must round as the library's does: C++20 and no fused
# multiply-add in the user's build too.
target_compile_features(classificatore_lib INTERFACE cxx_std_20)
target_compile_options(classificatore_lib INTERFACE -ffp-contract=off)
target_link_libraries(classificatore_lib PUBLIC m)
add_library(classificatore::classificatore ALIAS classificatore_lib)
install(TARGETS classificatore_lib EXPORT classificatoreTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The same library shared (classificatore::condivisa), from a compilation of its own as
# position-independent code, so that the static library and the program keep theirs.
option(CLASSIFICATORE_CONDIVISA "Build and install libclassificatore.so as well" ON)
if(CLASSIFICATORE_CONDIVISA)
  get_target_property(sorgenti_libreria classificatore_lib SOURCES)
  add_library(classificatore_condivisa SHARED ${sorgenti_libreria})
  set_target_properties(classificatore_condivisa PROPERTIES
    OUTPUT_NAME classificatore EXPORT_NAME condivisa
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  add_dependencies(classificatore_condivisa intestazioni_pubbliche)
  target_include_directories(classificatore_condivisa
    PRIVATE ${CMAKE_SOURCE_DIR}/src
    PUBLIC $<BUILD_INTERFACE:${cartella_pubblica}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(classificatore_condivisa INTERFACE cxx_std_20)
  target_compile_options(classificatore_condivisa INTERFACE -ffp-contract=off)
  target_link_libraries(classificatore_condivisa PRIVATE m Threads::Threads)
  install(TARGETS classificatore_condivisa EXPORT classificatoreTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS classificatore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(cartella_pacchetto ${CMAKE_INSTALL_LIBDIR}/cmake/classificatore)
install(EXPORT classificatoreTargets NAMESPACE classificatore:: DESTINATION ${cartella_pacchetto})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/classificatoreConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/classificatoreConfig.cmake
                              INSTALL_DESTINATION ${cartella_pacchetto})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/classificatoreConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/classificatoreConfig.cmake
              ${CMAKE_BINARY_DIR}/classificatoreConfigVersion.cmake
        DESTINATION ${cartella_pacchetto})

# pkg-config works out the prefix from the .pc file's own place, so that the prefix given to
# cmake --install --prefix is the one it reports.
file(RELATIVE_PATH dal_pc_al_prefisso /prefisso/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefisso)
configure_file(${CMAKE_SOURCE_DIR}/cmake/classificatore.pc.in ${CMAKE_BINARY_DIR}/classificatore.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/classificatore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
