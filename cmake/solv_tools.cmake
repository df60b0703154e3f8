# The solver-file tools of the runtime prefix (repo2solv, rpmdb2solv). Before 0.7.37 libsolv's
# directory pool finds a folder's child by a scan; for such a libsolv the tools are built here from
# Debian's source of the installed version, with Debian's patches and options and the directory-pool
# lookup table (cmake/libsolv/dirpool-lookup.patch), which converts a repository with wide folders
# several times quicker into the same solver file. The tools are a speed-up only: a libsolv of
# 0.7.37 or later (which has such a table of its own), or no source in the cache, leaves the
# distribution's tools linked (cmake/install.cmake). scripts/install-deps fetches the source.
include(ExternalProject)

set(_vx_cache_default "$ENV{VX_PORTABLE_CACHE}")
if(NOT _vx_cache_default)
  set(_vx_cache_default /var/cache/velantrimox-portable)
endif()
set(VX_SOURCE_CACHE "${_vx_cache_default}" CACHE PATH "The cache of Debian's source packages (scripts/fetch-sources)")

# The distribution's tools, with one warning that says why.
macro(_vx_solv_use_distribution why)
  message(WARNING "${why}: the runtime prefix links the distribution's repo2solv and rpmdb2solv "
                  "(run scripts/install-deps to fetch the source, then configure again)")
  # The source arriving later makes the next build configure again.
  if(IS_DIRECTORY "${VX_SOURCE_CACHE}/src")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VX_SOURCE_CACHE}/src")
  endif()
  return()
endmacro()

# An upgrade of the installed libsolv makes the next build configure again (dpkg writes the
# package's file list anew on every installation).
file(GLOB _vx_solv_dpkg_lists /var/lib/dpkg/info/libsolv-dev.list /var/lib/dpkg/info/libsolv-dev:*.list)
if(_vx_solv_dpkg_lists)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vx_solv_dpkg_lists})
endif()

execute_process(COMMAND dpkg-query -W "-f=\${source:Version}" libsolv-dev OUTPUT_VARIABLE _vx_solv_version
                RESULT_VARIABLE _vx_solv_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_vx_solv_status EQUAL 0 AND _vx_solv_version)
  string(REGEX REPLACE "^[0-9]+:" "" _vx_solv_version "${_vx_solv_version}")
  string(REGEX REPLACE "-[^-]*$" "" _vx_solv_upstream "${_vx_solv_version}")
else()
  set(_vx_solv_version "")
  set(_vx_solv_upstream "${LIBSOLV_libsolv_VERSION}")
endif()
if(_vx_solv_upstream VERSION_GREATER_EQUAL 0.7.37)
  message(STATUS "libsolv ${_vx_solv_upstream} has a directory lookup table of its own: "
                 "the runtime prefix links the distribution's repo2solv and rpmdb2solv")
  return()
endif()
if(NOT _vx_solv_version)
  _vx_solv_use_distribution("libsolv ${_vx_solv_upstream} is not a Debian package (libsolv-dev)")
endif()

file(GLOB _vx_solv_orig "${VX_SOURCE_CACHE}/src/libsolv_${_vx_solv_upstream}.orig.tar.*")
list(FILTER _vx_solv_orig EXCLUDE REGEX "\\.asc$")
set(_vx_solv_debian "${VX_SOURCE_CACHE}/src/libsolv_${_vx_solv_version}.debian.tar.xz")
set(_vx_solv_dsc "${VX_SOURCE_CACHE}/src/libsolv_${_vx_solv_version}.dsc")
if(NOT _vx_solv_orig OR NOT EXISTS "${_vx_solv_debian}" OR NOT EXISTS "${_vx_solv_dsc}")
  _vx_solv_use_distribution("the source of libsolv ${_vx_solv_version} is not in ${VX_SOURCE_CACHE}/src")
endif()
list(GET _vx_solv_orig 0 _vx_solv_orig)
# The tarballs as the source package's .dsc (which apt checked against the archive) lists them.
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
    _vx_solv_use_distribution("${_file} is not the file that ${_vx_solv_dsc} lists (remove it)")
  endif()
endforeach()

set(_vx_solv_prefix ${CMAKE_BINARY_DIR}/libsolv-tools)
set(_vx_solv_patch ${CMAKE_SOURCE_DIR}/cmake/libsolv/dirpool-lookup.patch)
set(_vx_solv_prepare ${CMAKE_SOURCE_DIR}/cmake/libsolv/prepare-source.sh)
# The installed version as a file the source step depends on, written only when it changes.
set(_vx_solv_version_file ${_vx_solv_prefix}/libsolv-version)
set(_vx_solv_recorded "")
if(EXISTS ${_vx_solv_version_file})
  file(READ ${_vx_solv_version_file} _vx_solv_recorded)
endif()
if(NOT _vx_solv_recorded STREQUAL "${_vx_solv_version}\n")
  file(WRITE ${_vx_solv_version_file} "${_vx_solv_version}\n")
endif()

set(VX_SOLV_TOOLS_DIR ${_vx_solv_prefix}/build/tools)
ExternalProject_Add(
  vx_solv_tools
  PREFIX ${_vx_solv_prefix}
  SOURCE_DIR ${_vx_solv_prefix}/src/libsolv
  BINARY_DIR ${_vx_solv_prefix}/build
  DOWNLOAD_COMMAND ""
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
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)
# The source, extracted afresh and patched whenever a tarball, the patch, the script or the
# installed version changes; the configure and build steps follow it.
ExternalProject_Add_Step(
  vx_solv_tools prepare
  COMMAND sh ${_vx_solv_prepare} <SOURCE_DIR> ${_vx_solv_orig} ${_vx_solv_debian} ${_vx_solv_patch}
  DEPENDEES download
  DEPENDERS patch
  INDEPENDENT TRUE
  DEPENDS ${_vx_solv_orig} ${_vx_solv_debian} ${_vx_solv_patch} ${_vx_solv_prepare} ${_vx_solv_version_file}
  LOG ON)
