# What keeps a cold build cheap enough for a two-core CI machine: a compiler
# cache, a fast linker and precompiled headers.

# ccache, keyed on paths relative to the source folder so that two clones share
# the cache, and sloppy only where precompiled headers need it (their contents
# are hashed anyway).
find_program(ZIZO_CCACHE ccache)
if(ZIZO_CCACHE)
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${ZIZO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
endif()

# mold, else lld: the links of the test programs, each carrying the whole
# server, are much of a build's wall time with the default linker.
find_program(ZIZO_MOLD mold)
find_program(ZIZO_LLD ld.lld)
if(ZIZO_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(ZIZO_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# zizo_test_code(<target>): a test program's own code is optimised for
# debugging: most of its compile time went into optimising assertions and
# fixtures at -O2. The code under test comes from the libraries, as built.
function(zizo_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
endfunction()

option(ZIZO_PCH "Precompile the headers that nearly every file parses" ON)

# Each header is made once by a small target of its own that depends on no
# library of ours, so nothing waits for a library to be built before it can
# compile. A header made with a definition that one of its users lacks is
# refused, so the owners carry only the definitions every user has (fmt's and
# Boost's, which change what their headers declare).
if(ZIZO_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 forgets that a precompiled libstdc++ header is a system header in the
  # checks it makes after inlining, and reports std::string's own copies in
  # ordinary concatenations ("forming offset 32 is out of the bounds [0, 32]",
  # "writing 17 bytes into a region of size 16") and, at -O3, a moved-from
  # string's own buffer ("operator delete called on unallocated object").
  add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict
                      -Wno-free-nonheap-object)
endif()
if(ZIZO_PCH)
  set(pch_dir ${PROJECT_SOURCE_DIR}/cmake/pch)
  add_library(zizo-pch OBJECT ${pch_dir}/pch_owner.cpp)
  target_include_directories(zizo-pch PRIVATE ${PROJECT_SOURCE_DIR}/libs/zizo-api/include)
  target_link_libraries(zizo-pch PRIVATE zizo-boost fmt::fmt)
  target_precompile_headers(zizo-pch PRIVATE ${pch_dir}/zizo_pch.hpp)

  # Programs are compiled position-independent as executables, libraries as
  # shared code: one header cannot serve both.
  add_executable(zizo-test-pch ${pch_dir}/pch_owner.cpp)
  # On the source alone: a definition of the target's would be in the header,
  # and a header made with a definition its users lack is refused.
  set_source_files_properties(${pch_dir}/pch_owner.cpp TARGET_DIRECTORY zizo-test-pch PROPERTIES
                              COMPILE_DEFINITIONS ZIZO_PCH_OWNER_MAIN)
  target_include_directories(zizo-test-pch PRIVATE ${PROJECT_SOURCE_DIR}/libs/zizo-api/include)
  target_link_libraries(zizo-test-pch PRIVATE zizo-boost fmt::fmt GTest::gmock)
  zizo_test_code(zizo-test-pch)
  target_precompile_headers(zizo-test-pch PRIVATE ${pch_dir}/zizo_test_pch.hpp)
endif()

# zizo_precompile(<library>) and zizo_precompile_test(<test program>).
function(zizo_precompile target)
  if(ZIZO_PCH)
    target_precompile_headers(${target} REUSE_FROM zizo-pch)
  endif()
endfunction()
function(zizo_precompile_test target)
  if(ZIZO_PCH)
    target_precompile_headers(${target} REUSE_FROM zizo-test-pch)
  endif()
endfunction()

option(ZIZO_UNITY "Compile a program's or library's files a few at a time, as one file each" ON)

# zizo_unity(<program or library>): the files of one target parse the same
# headers and instantiate the same templates; compiled together, that work is
# done once per batch instead of once per file. Its files therefore keep their
# helpers apart from their neighbours' (no two files of a target define one
# name in the same namespace, anonymous ones included, and none leaves a
# `using namespace` at file scope for the next file to inherit).
#
# g++ warns when a type outside the anonymous namespace holds one inside it
# (a class's table of a file's own rows, the frame of a coroutine awaiting a
# file's own lambda) unless it is written in the file being compiled: a header
# that does it breaks the one-definition rule in every file that includes it.
# In a batch every file is an included one, each included once, so the warning
# says nothing there. And g++ 12, inlining more of a batch, takes the frame of
# an Asio coroutine, made and freed by the frame's own operator new and delete,
# for one freed by a mismatched function.
function(zizo_unity target)
  if(ZIZO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
    endif()
  endif()
endfunction()
