# The sanitized build's unity units (PSX_UNITY_BUILD): per folder library, groups of sources
# compiled as one unit each. A group's files share no file-local name (static or in an anonymous
# namespace) and no macro, checked when the group was made. A source in no group, as every new one
# is, compiles alone; add it to a group when it has no name in common with the group's files (a
# clash fails the sanitized build with a redefinition or an ambiguous call).

set(psx_unity_base_0 pst_cursor.cpp psx_sha256.cpp ram_written.cpp text_append.cpp)
set(psx_unity_base_1 guest_peek.cpp host_fiber.cpp irq_lines.cpp latency_ring.cpp lockstep.cpp
    osd_font.cpp present_count.cpp present_work.cpp)
set(psx_unity_base_2 atomic_file.cpp crc32.cpp cycle_clock.cpp diag_hooks.cpp env_switch.cpp
    event_ring.cpp exec_state.cpp frame_count.cpp)
set(psx_unity_base base_0 base_1 base_2)

set(psx_unity_audio_input_0 spu_shadow.cpp spu_snapshot.cpp spu_voice.cpp)
set(psx_unity_audio_input_1 sio.cpp sio_card.cpp sio_diag.cpp sio_pad.cpp sio_snapshot.cpp spu.cpp
    spu_debug.cpp spu_mix.cpp)
set(psx_unity_audio_input_2 audio_trace.cpp host_input.cpp input_config.cpp memcard.cpp
    psx_stick.cpp resampling_buffer.cpp)
set(psx_unity_audio_input audio_input_0 audio_input_1 audio_input_2)

set(psx_unity_disc_0 iso_reader_c.cpp mdec.cpp mdec_kernels.cpp mdec_snapshot.cpp)
set(psx_unity_disc_1 chd_codecs.cpp chd_file.cpp chd_huffman.cpp chd_image.cpp cue_sheet.cpp
    disc_identity.cpp disc_path.cpp iso_reader.cpp)
set(psx_unity_disc_2 cdrom.cpp cdrom_accel.cpp cdrom_commands.cpp cdrom_sector.cpp
    cdrom_snapshot.cpp chd_cd_sector.cpp)
set(psx_unity_disc_3 cdrom_trace.cpp cdrom_xa.cpp disc_digest_cache.cpp)
set(psx_unity_disc disc_0 disc_1 disc_2 disc_3)

set(psx_unity_gpu_0 ws_aspect_cone_math.cpp ws_bg2d.cpp ws_config.cpp ws_intro_hints.cpp
    ws_local_viewport.cpp ws_probes.cpp ws_sites.cpp ws_tags.cpp)
set(psx_unity_gpu_1 gpu_vram_dirty.cpp gpu_widescreen.cpp gte.cpp gte_commands.cpp gte_precision.cpp
    gte_projection.cpp pgxp.cpp)
set(psx_unity_gpu_2 gpu_snapshot.cpp gpu_split_trace.cpp gpu_sw_rects.cpp gpu_sw_renderer.cpp
    gpu_sw_triangles.cpp gpu_sw_vram.cpp gpu_sw_wide.cpp gpu_vblank.cpp)
set(psx_unity_gpu_3 color_lut.cpp gpu.cpp gpu_commands.cpp gpu_display.cpp gpu_hooks.cpp
    gpu_render.cpp gpu_ring.cpp)
set(psx_unity_gpu_4 gpu_quads.cpp widescreen.cpp)
set(psx_unity_gpu gpu_0 gpu_1 gpu_2 gpu_3 gpu_4)

set(psx_unity_core_0 traps.cpp vsync_query_hle.cpp)
set(psx_unity_core_1 memory.cpp precise_slice.cpp psx_cycles.cpp psx_icache.cpp run_status.cpp
    scheduler.cpp timers.cpp)
set(psx_unity_core_2 dma_debug.cpp dma_snapshot.cpp fiber_threads.cpp interp_decode_cache.cpp
    interrupt_check.cpp interrupts.cpp lockstep_shadow.cpp machine_hooks.cpp)
set(psx_unity_core_3 bios_backend.cpp bios_hle.cpp codecache_hooks.cpp dirty_ram.cpp
    dirty_ram_dispatch.cpp dirty_ram_xprobe.cpp dma.cpp)
set(psx_unity_core core_0 core_1 core_2 core_3)

set(psx_unity_codecache_0 shard_manifest.cpp shard_posix.cpp)
set(psx_unity_codecache_1 overlay_diag.cpp overlay_dispatch.cpp overlay_loader.cpp
    overlay_worker.cpp ps1_exe_parser.cpp shard_cache_layout.cpp shard_candidates.cpp)
set(psx_unity_codecache_2 codegen_toolchain.cpp codegen_toolchain_install.cpp data_shards.cpp
    krovaneth_codegen_host.cpp overlay_backend.cpp overlay_callbacks.cpp)
set(psx_unity_codecache_3 capture_format.cpp capture_history.cpp capture_snapshot.cpp
    codecache_wiring.cpp codegen_child.cpp codegen_generator.cpp codegen_host_state.cpp
    codegen_rebuild.cpp)
set(psx_unity_codecache_4 overlay_autocapture.cpp shadow_diff.cpp)
set(psx_unity_codecache codecache_0 codecache_1 codecache_2 codecache_3 codecache_4)

set(psx_unity_state_0 rbe_snap_ring.cpp savestate.cpp state_clock.cpp state_frontend_hooks.cpp)
set(psx_unity_state_1 psx_selfcheck.cpp qnet_input_contract.cpp qnet_rb.cpp rbe_hash_confirm.cpp
    rbe_input_hist.cpp rbe_mono_ms.cpp rbe_sched.cpp)
set(psx_unity_state_2 psx_netplay_rb_abort.cpp psx_netplay_rb_episode.cpp psx_netplay_rb_pump.cpp
    psx_netplay_rb_resume.cpp psx_netplay_rb_snap.cpp psx_netplay_rb_verify.cpp)
set(psx_unity_state_3 boot_state.cpp device_sections.cpp netplay_input_hist.cpp netplay_kf_delta.cpp
    netplay_snap_ring.cpp netplay_state_digest.cpp np_sched.cpp overlay_draw.cpp psx_netplay_rb.cpp)
set(psx_unity_state_4 psx_netplay_rb_agreed.cpp psx_netplay_rb_fmv.cpp psx_netplay_rb_follow.cpp
    psx_netplay_rb_media_begin.cpp psx_netplay_rb_ownership.cpp psx_rewind.cpp)
set(psx_unity_state_5 psx_netplay_rb_diag.cpp psx_netplay_rb_heal.cpp psx_netplay_rb_tiphold.cpp
    psx_netplay_rb_seats.cpp psx_savestate_menu.cpp rbe_sched_timing.cpp)
set(psx_unity_state state_0 state_1 state_2 state_3 state_4 state_5)

set(psx_unity_net_0 qnet_transport.cpp qnet_ws.cpp)
set(psx_unity_net_1 qnet_platform.cpp qnet_protocol.cpp qnet_rings.cpp qnet_session.cpp
    qnet_session_ice.cpp qnet_session_xfer.cpp qnet_sha1.cpp qnet_xfer_window.cpp)
set(psx_unity_net_2 psx_lobby_client.cpp psx_lobby_json.cpp psx_lobby_messages.cpp qnet_address.cpp)
set(psx_unity_net_3 psx_lobby_latency.cpp psx_netplay_admit.cpp psx_netplay_config.cpp psx_netplay_diag.cpp
    psx_netplay_ops.cpp psx_netplay_pump.cpp psx_netplay_reconcile.cpp qnet_ice_rtt.cpp)
set(psx_unity_net_4 psx_lobby_ops.cpp psx_netplay_barrier.cpp psx_netplay_trace.cpp qnet_lan_beacon.cpp
    qnet_session_rb.cpp qnet_stun.cpp)
set(psx_unity_net_5 psx_netplay.cpp psx_netplay_fault.cpp qnet_rtt_probe.cpp)
set(psx_unity_net net_0 net_1 net_2 net_3 net_4 net_5)

# mods/ groups its TOML readers in both builds (mods/CMakeLists.txt); these are the other sources.
set(psx_unity_mods_0 mod_apply.cpp mod_archive.cpp mod_builtin_plugins.cpp mod_canonical.cpp mod_deflate.cpp
    mod_packages.cpp mod_packages_constraints.cpp mod_store_install.cpp)
set(psx_unity_mods_1 mod_derived_disc.cpp mod_packages_queries.cpp mod_packages_state.cpp
    mod_packages_values.cpp mod_patch_writes.cpp mod_plan_checks.cpp mod_plugin_api.cpp mod_zip.cpp)
set(psx_unity_mods_2 mod_packages_selection.cpp mod_plugin_host.cpp mod_plugins.cpp mod_resolution.cpp
    mod_resolver.cpp mod_store_scan.cpp text_xlate.cpp)
set(psx_unity_mods_3 mod_runtime.cpp text_xlate_diag.cpp text_xlate_patches.cpp text_xlate_sjis.cpp)
set(psx_unity_mods mods_0 mods_1 mods_2 mods_3)

set(psx_unity_renderers_0 gpu_gl_renderer.cpp gpu_vk_renderer.cpp hw_renderer_model.cpp
    osd_sources.cpp vk_commands.cpp vk_device.cpp vk_dispatch.cpp vk_draw.cpp)
set(psx_unity_renderers_1 gl_api.cpp gl_context.cpp gl_draw.cpp gl_interp.cpp gl_programs.cpp
    gl_upload.cpp gl_wide.cpp)
set(psx_unity_renderers_2 gl_diag.cpp vk_pipelines.cpp vk_present.cpp vk_readback.cpp vk_uploads.cpp
    vk_wide.cpp)
set(psx_unity_renderers_3 gl_present.cpp vk_targets.cpp)
set(psx_unity_renderers renderers_0 renderers_1 renderers_2 renderers_3)

set(psx_unity_launcher_0 launcher_platform_sdl3.cpp launcher_profiles.cpp launcher_psx_pads.cpp
    launcher_settings_editors.cpp launcher_shell.cpp launcher_theme.cpp launcher_widgets.cpp
    media_utils.cpp)
set(psx_unity_launcher_1 launcher_imgui.cpp launcher_ini_writer.cpp launcher_input.cpp
    launcher_job.cpp launcher_media.cpp launcher_model.cpp launcher_ng_capi.cpp launcher_panels.cpp)
set(psx_unity_launcher_2 keybinds.cpp launcher_boot_timing.cpp launcher_codegen_setup.cpp launcher_fonts.cpp
    launcher_console_options.cpp launcher_controls.cpp launcher_debug.cpp launcher_gl.cpp)
set(psx_unity_launcher_3 bind_store_lines.cpp gb_binds.cpp launcher_assist_tools.cpp
    launcher_audio_panels.cpp launcher_console_binds.cpp launcher_console_panels.cpp
    launcher_controller_cards.cpp)
set(psx_unity_launcher_4 genesis_binds.cpp launcher_binds.cpp launcher_controller_config.cpp
    launcher_file_picker.cpp launcher_footer.cpp launcher_input_panels.cpp launcher_mod_options.cpp)
set(psx_unity_launcher_5 ips_patch.cpp launcher_netplay_dialogs.cpp launcher_netplay_room.cpp
    launcher_save_panel.cpp launcher_settings_view.cpp launcher_shader_presets.cpp launcher_udp_port.cpp
    launcher_wizard.cpp runtime_ui_imgui.cpp)
set(psx_unity_launcher_6 launcher_native_picker.cpp launcher_netplay_page.cpp mirvek_runtime_settings.cpp
    mirvek_runtime_ui.cpp mirvek_runtime_ui_software.cpp psx_binds.cpp)
set(psx_unity_launcher_7 launcher_dashboard.cpp launcher_mods_view.cpp launcher_rom_patch_cache.cpp
    launcher_user_writes.cpp n64_binds.cpp psx_pad_binds.cpp)
set(psx_unity_launcher launcher_0 launcher_1 launcher_2 launcher_3 launcher_4 launcher_5 launcher_6 launcher_7)

set(psx_unity_launcher_adapter_0 yb_adapter_hooks.cpp yb_lan_lobby.cpp yb_lan_protocol.cpp
    yb_media_check.cpp yb_session_bios.cpp)
set(psx_unity_launcher_adapter_1 yb_game_info.cpp yb_lan_address.cpp yb_mod_provider.cpp yb_netplay_table.cpp
    yb_prepare_disc.cpp)
set(psx_unity_launcher_adapter launcher_adapter_0 launcher_adapter_1)

set(psx_unity_debug_0 screenshot_commands.cpp stack_profile.cpp thread_trace.cpp)
set(psx_unity_debug_1 fn_rings.cpp fntrace.cpp frame_history.cpp frame_history_commands.cpp
    freeze_heartbeat.cpp io_trace.cpp png_encode.cpp)
set(psx_unity_debug_2 debug_phase_sampler.cpp debug_request.cpp debug_server.cpp debug_server_io.cpp
    debug_text.cpp debug_trace_ranges.cpp device_trace.cpp diag_wiring.cpp)
set(psx_unity_debug_3 debug_cmd_sio.cpp debug_cmd_spu.cpp debug_cmd_wtrace.cpp debug_cmd_xlate.cpp
    debug_commands.cpp debug_hex_arg.cpp debug_hooks.cpp debug_json_args.cpp)
set(psx_unity_debug_4 debug_cmd_card.cpp debug_cmd_card_diag.cpp debug_cmd_cdrom.cpp
    debug_cmd_dma_irq.cpp debug_cmd_event_ring.cpp debug_cmd_interp.cpp debug_cmd_mdec.cpp
    debug_cmd_parity.cpp)
set(psx_unity_debug_5 crash_trace.cpp debug_cmd_dma_history.cpp debug_cmd_host.cpp debug_cmd_input.cpp
    debug_cmd_memory.cpp debug_cmd_overlay.cpp gl_diag_commands.cpp)
set(psx_unity_debug_6 debug_cmd_shadow.cpp gpu_ring_commands.cpp parity_trace.cpp write_trace.cpp)
set(psx_unity_debug debug_0 debug_1 debug_2 debug_3 debug_4 debug_5 debug_6)

set(psx_unity_frontend_0 user_message.cpp widescreen_handover.cpp window_icon.cpp)
set(psx_unity_frontend_1 session.cpp session_pass.cpp shutdown.cpp startup.cpp startup_config.cpp
    starvation_ring.cpp state_overlays.cpp text_guard.cpp)
set(psx_unity_frontend_2 load_transition.cpp mod_settings.cpp path_sidecars.cpp present_paths.cpp
    present_ring.cpp psx_sdl_audio.cpp runtime_wiring.cpp savestate_hooks.cpp)
set(psx_unity_frontend_3 frame_pacer.cpp frame_smoothing.cpp frontend_state.cpp host_audio.cpp
    host_frame.cpp host_osd.cpp host_setup.cpp image_decode.cpp)
set(psx_unity_frontend_4 audio_gate.cpp bezel_artwork.cpp bios_resolve.cpp cmdline.cpp
    disc_resolve.cpp exit_trace.cpp fps_readout.cpp frame_input.cpp)
set(psx_unity_frontend_5 launcher_round_trip.cpp netplay_barrier.cpp netplay_gpu_switch.cpp
    post_load_probe.cpp)
set(psx_unity_frontend frontend_0 frontend_1 frontend_2 frontend_3 frontend_4 frontend_5)
