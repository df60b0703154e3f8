# Install layout: programs, data and defaults go to the system's own absolute
# prefixes (run `cmake --install build` as root, or inside tests/sandbox/run).
set(VX_RUNTIME_BIN /usr/local/Velantrimox-runtime/bin)

foreach(_prog Velantrimox-client Velantrimox-upgrade-check Velantrimox-upgrade-plus)
  if(TARGET ${_prog})
    install(TARGETS ${_prog} RUNTIME DESTINATION /usr/bin)
  endif()
endforeach()

# The solver programs and the solver-file tools live in the runtime prefix.
foreach(_prog depsat_uplift_probe depsat_doc_clash)
  if(TARGET ${_prog})
    install(TARGETS ${_prog} RUNTIME DESTINATION ${VX_RUNTIME_BIN})
  endif()
endforeach()
foreach(_tool repo2solv rpmdb2solv)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${VX_RUNTIME_BIN}\")
    file(CREATE_LINK /usr/bin/${_tool} \"\$ENV{DESTDIR}${VX_RUNTIME_BIN}/${_tool}\" SYMBOLIC)")
endforeach()

# The backup stage copies with Debian's rsync under the toolkit's own name (the portable tree
# carries a static rsync there instead).
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/usr/bin\")
  file(CREATE_LINK /usr/bin/rsync \"\$ENV{DESTDIR}/usr/bin/Velantrimox_rsync\" SYMBOLIC)")

install(FILES ${CMAKE_SOURCE_DIR}/data/VERSION DESTINATION /usr/lib/Velantrimox-upgrade)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/config/ DESTINATION /etc/Velantrimox/config
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/language/ DESTINATION /etc/Velantrimox/language
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
# The sample knowledge database (made by scripts/make-sample-knowledge), laid out as the
# knowledge-database handler reads it: <src>/, <target>/ and <src>-<target>/ below the folder.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/knowledge/ DESTINATION /etc/Velantrimox/database_2.0.0.630
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
# The smoke-test scripts of the post-upgrade checks.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/smoke_test/ DESTINATION /usr/lib/Velantrimox-upgrade/env_check/smoke_test
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
# The configuration adapter unit folders: a unit file present (owned by root) loads the adapter of
# that name. The common folder takes the adapters that run on every source.
set(VX_ADAPTER_BASE /usr/lib/Velantrimox-upgrade/collect/setting_mirror/base_config_adapter)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/adapter_units/ DESTINATION ${VX_ADAPTER_BASE}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(DIRECTORY DESTINATION ${VX_ADAPTER_BASE}/common_config_adapter
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The rollback files of the old-kernel sources (SUSE 11, CentOS 6): the mkinitrd boot script and
# the dracut module 99pev that the rollback initrd is built with.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/pev/pev_for_low_kernel/ DESTINATION /opt/pev/dracut/99pev/pev_for_low_kernel
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
