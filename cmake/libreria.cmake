# The library as its users see it: public headers under include/classificatore/, the static
# library, the program, a CMake package and a pkg-config file, all installed by cmake --install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Every header of src/ is public except the training engine's internals, which only the library's
# own sources and tests include.
set(intestazioni_private training/motore.h training/nuclei.h training/nuclei_corpo.h
    training/limite.h training/percorso.h)
file(GLOB_RECURSE intestazioni_pubbliche RELATIVE ${CMAKE_SOURCE_DIR}/src CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/*.h)
list(REMOVE_ITEM intestazioni_pubbliche ${intestazioni_private})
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
install(TARGETS classificatore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${cartella_pubblica}/classificatore DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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
