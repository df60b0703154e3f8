# The solver-file tools of the runtime prefix (repo2solv, rpmdb2solv): libsolv's own tools, built
# from Debian's source of the installed libsolv with Debian's patches and options, and with the
# directory-pool lookup table (cmake/libsolv/dirpool-lookup.patch), which makes converting a
# repository with wide folders several times quicker and writes the same solver file.
# scripts/install-deps fetches the source into the cache.
include(ExternalProject)

set(VX_SOURCE_CACHE "$ENV{VX_PORTABLE_CACHE}")
if(NOT VX_SOURCE_CACHE)
  set(VX_SOURCE_CACHE /var/cache/velantrimox-portable)
endif()
execute_process(COMMAND dpkg-query -W "-f=\${source:Version}" libsolv-dev OUTPUT_VARIABLE _vx_solv_version
                RESULT_VARIABLE _vx_solv_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _vx_solv_status EQUAL 0 OR NOT _vx_solv_version)
  message(FATAL_ERROR "libsolv-dev is not installed: run scripts/install-deps")
endif()
string(REGEX REPLACE "^[0-9]+:" "" _vx_solv_version "${_vx_solv_version}")
string(REGEX REPLACE "-[^-]*$" "" _vx_solv_upstream "${_vx_solv_version}")
file(GLOB _vx_solv_orig "${VX_SOURCE_CACHE}/src/libsolv_${_vx_solv_upstream}.orig.tar.*")
list(FILTER _vx_solv_orig EXCLUDE REGEX "\\.asc$")
set(_vx_solv_debian "${VX_SOURCE_CACHE}/src/libsolv_${_vx_solv_version}.debian.tar.xz")
if(NOT _vx_solv_orig OR NOT EXISTS "${_vx_solv_debian}")
  message(FATAL_ERROR "the source of libsolv ${_vx_solv_version} is not in ${VX_SOURCE_CACHE}/src: "
                      "run scripts/install-deps")
endif()
list(GET _vx_solv_orig 0 _vx_solv_orig)
# The tarballs as the source package's .dsc (which apt checked against the archive) lists them.
set(_vx_solv_dsc "${VX_SOURCE_CACHE}/src/libsolv_${_vx_solv_version}.dsc")
if(NOT EXISTS "${_vx_solv_dsc}")
  message(FATAL_ERROR "${_vx_solv_dsc} is missing: run scripts/install-deps")
endif()
file(STRINGS "${_vx_solv_dsc}" _vx_solv_sums REGEX "^ [0-9a-f]+ [0-9]+ ")
foreach(_file IN ITEMS "${_vx_solv_orig}" "${_vx_solv_debian}")
  get_filename_component(_name "${_file}" NAME)
  set(_want "")
  foreach(_line IN LISTS _vx_solv_sums)
    if(_line MATCHES "^ ([0-9a-f][0-9a-f]*) [0-9]+ (.+)$" AND CMAKE_MATCH_2 STREQUAL _name)
      string(LENGTH "${CMAKE_MATCH_1}" _length)
      if(_length EQUAL 64)
        set(_want "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  file(SHA256 "${_file}" _have)
  if(NOT _want OR NOT _have STREQUAL _want)
    message(FATAL_ERROR "${_file} is not the file that ${_vx_solv_dsc} lists: remove it and run scripts/install-deps")
  endif()
  if(_file STREQUAL _vx_solv_orig)
    set(_vx_solv_orig_sha256 "${_want}")
  endif()
endforeach()

set(_vx_solv_patch ${CMAKE_SOURCE_DIR}/cmake/libsolv/dirpool-lookup.patch)
# The patch's digest is part of the command, so that a changed patch prepares the source again.
file(SHA256 ${_vx_solv_patch} _vx_solv_patch_key)
set(VX_SOLV_TOOLS_DIR ${CMAKE_BINARY_DIR}/libsolv-tools/build/tools)
ExternalProject_Add(
  vx_solv_tools
  PREFIX ${CMAKE_BINARY_DIR}/libsolv-tools
  BINARY_DIR ${CMAKE_BINARY_DIR}/libsolv-tools/build
  URL ${_vx_solv_orig}
  URL_HASH SHA256=${_vx_solv_orig_sha256}
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  PATCH_COMMAND ${CMAKE_COMMAND} -E env VX_PATCH_KEY=${_vx_solv_patch_key} sh
                ${CMAKE_SOURCE_DIR}/cmake/libsolv/prepare-source.sh ${_vx_solv_debian} ${_vx_solv_patch}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DENABLE_STATIC=ON
             -DDISABLE_SHARED=ON -DUSE_VENDORDIRS=1 -DMULTI_SEMANTICS=1 -DDEBIAN=1 -DENABLE_PUBKEY=1
             -DENABLE_SUSEREPO=1 -DENABLE_RPMMD=1 -DENABLE_RPMDB=1 -DENABLE_RPMDB_BYRPMHEADER=1
             -DENABLE_HELIXREPO=1 -DENABLE_DEBIAN=1 -DENABLE_MDKREPO=1 -DENABLE_ARCHREPO=1 -DENABLE_CUDFREPO=1
             -DENABLE_LZMA_COMPRESSION=1 -DENABLE_BZIP2_COMPRESSION=1 -DENABLE_ZSTD_COMPRESSION=1
             -DENABLE_COMPLEX_DEPS=1 -DENABLE_COMPS=1 -DENABLE_PERL=0 -DENABLE_PYTHON=0 -DENABLE_RUBY=0
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target repo2solv rpmdb2solv
  BUILD_BYPRODUCTS ${VX_SOLV_TOOLS_DIR}/repo2solv ${VX_SOLV_TOOLS_DIR}/rpmdb2solv
  INSTALL_COMMAND ""
  LOG_DOWNLOAD ON
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_PATCH ON
  LOG_OUTPUT_ON_FAILURE ON)
