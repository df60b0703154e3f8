# Install layout: programs, data and defaults go to the system's own absolute
# prefixes (run `cmake --install build` as root, or inside tests/sandbox/run).
set(VX_RUNTIME_BIN /usr/local/Velantrimox-runtime/bin)

foreach(_prog Velantrimox-client Velantrimox-upgrade-check Velantrimox-upgrade-plus Velantrimox-upgrade)
  if(TARGET ${_prog})
    install(TARGETS ${_prog} RUNTIME DESTINATION /usr/bin)
  endif()
endforeach()

# "programs": every installed program and nothing else, for a quicker first build that only
# installs (scripts/demo); the default target builds the tests too.
add_custom_target(programs)
if(TARGET vx_solv_tools)
  add_dependencies(programs vx_solv_tools)
endif()
foreach(_prog Velantrimox-client Velantrimox-upgrade-check Velantrimox-upgrade-plus Velantrimox-upgrade depsat_uplift_probe
              depsat_doc_clash)
  if(TARGET ${_prog})
    add_dependencies(programs ${_prog})
  endif()
endforeach()

# The solver programs and the solver-file tools live in the runtime prefix.
foreach(_prog depsat_uplift_probe depsat_doc_clash)
  if(TARGET ${_prog})
    install(TARGETS ${_prog} RUNTIME DESTINATION ${VX_RUNTIME_BIN})
  endif()
endforeach()
if(TARGET vx_solv_tools)
  install(PROGRAMS ${VX_SOLV_TOOLS_DIR}/repo2solv ${VX_SOLV_TOOLS_DIR}/rpmdb2solv DESTINATION ${VX_RUNTIME_BIN})
else()
  # The distribution's own (cmake/solv_tools.cmake says when).
  foreach(_tool repo2solv rpmdb2solv)
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${VX_RUNTIME_BIN}\")
      file(CREATE_LINK /usr/bin/${_tool} \"\$ENV{DESTDIR}${VX_RUNTIME_BIN}/${_tool}\" SYMBOLIC)")
  endforeach()
endif()

# The backup stage copies with Debian's rsync under the toolkit's own name (the portable tree
# carries a static rsync there instead).
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/usr/bin\")
  file(CREATE_LINK /usr/bin/rsync \"\$ENV{DESTDIR}/usr/bin/Velantrimox_rsync\" SYMBOLIC)")

install(FILES ${CMAKE_SOURCE_DIR}/data/VERSION DESTINATION /usr/lib/Velantrimox-upgrade)
# The standalone command's test transaction, run by the host's system Python.
install(FILES ${CMAKE_SOURCE_DIR}/data/kiv/check/check_transaction.py DESTINATION /usr/lib/Velantrimox-upgrade/kiv/check
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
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
# The environment-check actors' settings (allow-lists, limits), beside the scheduler.
install(FILES ${CMAKE_SOURCE_DIR}/data/env_check/check_actor_config.ini
        DESTINATION /usr/lib/Velantrimox-upgrade/env_check/check_scheduler
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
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

# The boot-time files of the upgrade stage: the boot-rebuild script and its logging library, the
# BusyBox of busybox-static (its unshare applet runs the script in a mount namespace of its own)
# and the pev dracut module with its low- and high-kernel folders.
set(VX_PEV_DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
set(VX_PEV_SCRIPT_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/pev/tools/script/ DESTINATION /tools/script
        FILE_PERMISSIONS ${VX_PEV_SCRIPT_PERMISSIONS} DIRECTORY_PERMISSIONS ${VX_PEV_DIR_PERMISSIONS})
# The portable build names the BusyBox of its target architecture.
set(VX_BUSYBOX /bin/busybox CACHE FILEPATH "static BusyBox installed as /tools/sbin/busybox")
if(EXISTS ${VX_BUSYBOX})
  install(PROGRAMS ${VX_BUSYBOX} DESTINATION /tools/sbin RENAME busybox PERMISSIONS ${VX_PEV_SCRIPT_PERMISSIONS})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/pev/dracut/99pev/ DESTINATION /opt/pev/dracut/99pev
        FILE_PERMISSIONS ${VX_PEV_SCRIPT_PERMISSIONS} DIRECTORY_PERMISSIONS ${VX_PEV_DIR_PERMISSIONS}
        PATTERN "*.service" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        # The rollback files of the old-kernel sources (SUSE 11, CentOS 6): the mkinitrd boot
        # script and the dracut module's install script that the rollback initrd is built with.
        REGEX "pev_for_low_kernel/(boot-rollback[^/]*\\.sh|install)$"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One logging library for the boot-rebuild script and the switch-over scripts.
install(FILES ${CMAKE_SOURCE_DIR}/data/pev/tools/script/log.sh DESTINATION /opt/pev/dracut/99pev
        PERMISSIONS ${VX_PEV_SCRIPT_PERMISSIONS})
# dracut finds the pev module among its own, as a link to the installed one (the stages check it
# there before they build an image with it).
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/usr/lib/dracut/modules.d\")
  file(CREATE_LINK /opt/pev/dracut/99pev \"\$ENV{DESTDIR}/usr/lib/dracut/modules.d/99pev\" SYMBOLIC)")

# The standalone command's upgrade script and its dracut module (taken into an image only while
# /opt/kiv/.kiv_dracut_flag exists).
install(PROGRAMS ${CMAKE_SOURCE_DIR}/data/kiv/perform_uplift.sh DESTINATION /opt/kiv
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/kiv/99kiv/ DESTINATION /usr/lib/dracut/modules.d/99kiv
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        PATTERN "*.service" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# A commented sample configuration: always kept in SAMPLE_DIR beside the tool's data, and laid
# as FOLDER/NAME (mode 0600) only where the operator has none (a reinstall keeps theirs).
function(vx_install_sample_config source folder sample_dir)
  get_filename_component(name "${source}" NAME)
  install(FILES ${source} DESTINATION ${sample_dir} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(CODE "
    set(_conf \"\$ENV{DESTDIR}${folder}/${name}\")
    if(EXISTS \"\${_conf}\" OR IS_SYMLINK \"\${_conf}\")
      message(STATUS \"Kept: \${_conf} (the sample is ${sample_dir}/${name})\")
    else()
      file(INSTALL \"${source}\" DESTINATION ${folder} FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()")
endfunction()
# The in-place stages' settings and the standalone command's.
vx_install_sample_config(${CMAKE_SOURCE_DIR}/data/pev/pev.conf /etc/pev /usr/lib/Velantrimox-upgrade/pev)
vx_install_sample_config(${CMAKE_SOURCE_DIR}/data/kiv/kiv.conf /etc/kiv /usr/lib/Velantrimox-upgrade/kiv)
