# The library as its users see it: public headers under include/classificatore/, the static
# library, the program, a CMake package and a pkg-config file, all installed by cmake --install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The static library's zlib, when it was built with it, for the programs linked against it.
set(zlib_del_pacchetto "")
set(dipendenza_zlib "")
if(ZLIB_FOUND)
  set(zlib_del_pacchetto " -lz")
  set(dipendenza_zlib "find_dependency(ZLIB)")
endif()

# The public headers are those under include/classificatore/, installed as they are; every
# other header, beside its sources in src/, is the library's own. prova-installazione compiles
# each installed header alone, which fails for one that includes a private header.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/classificatore DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set_target_properties(classificatore_lib PROPERTIES OUTPUT_NAME classificatore
                                                    EXPORT_NAME classificatore)
target_include_directories(classificatore_lib PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The headers' inline arithmetic must round as the library's does: C++20 and no fused
# multiply-add in the user's build too.
target_compile_features(classificatore_lib INTERFACE cxx_std_20)
target_compile_options(classificatore_lib INTERFACE -ffp-contract=off)
target_link_libraries(classificatore_lib PUBLIC m)
add_library(classificatore::classificatore ALIAS classificatore_lib)
install(TARGETS classificatore_lib EXPORT classificatoreTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The same library shared (classificatore::condivisa), from the same objects as the static one.
if(CLASSIFICATORE_CONDIVISA)
  add_library(classificatore_condivisa SHARED $<TARGET_OBJECTS:classificatore_oggetti>)
  set_target_properties(classificatore_condivisa PROPERTIES
    OUTPUT_NAME classificatore EXPORT_NAME condivisa
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(classificatore_condivisa
    PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(classificatore_condivisa INTERFACE cxx_std_20)
  target_compile_options(classificatore_condivisa INTERFACE -ffp-contract=off)
  target_link_libraries(classificatore_condivisa PRIVATE m Threads::Threads ${zlib_della_build})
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
