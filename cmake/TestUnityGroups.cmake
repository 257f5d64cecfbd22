# The test programs' unity groups (PSX_TEST_UNITY_BUILD): each group's files are compiled
# as one unit. Written by scripts/test-unity-groups propose, which keeps files that share a
# file-local name apart; a file in no group, as every new one is, compiles alone. Add a new
# test file to a group of its program and run scripts/test-unity-groups check, then build
# both builds (plain and sanitized).

set(psx_test_unity_audio_input_0 audio_input/host_input_test.cpp audio_input/keybinds_test.cpp
    audio_input/memcard_test.cpp audio_input/resampling_buffer_test.cpp
    audio_input/spu_shadow_test.cpp audio_input/spu_voice_test.cpp)
set(psx_test_unity_audio_input_1 audio_input/audio_trace_test.cpp audio_input/input_config_test.cpp
    audio_input/psx_stick_test.cpp)
set(psx_test_unity_audio_input_tests audio_input_0 audio_input_1)

set(psx_test_unity_codecache_0 codecache/codegen_toolchain_install_test.cpp
    codecache/codegen_toolchain_test.cpp codecache/overlay_dispatch_test.cpp
    codecache/overlay_worker_test.cpp codecache/ps1_exe_parser_test.cpp
    codecache/shard_loader_test.cpp codecache/shard_manifest_test.cpp)
set(psx_test_unity_codecache_1 codecache/data_shards_test.cpp codecache/overlay_backend_test.cpp
    codecache/overlay_ci_gates_test.cpp codecache/overlay_diag_test.cpp)
set(psx_test_unity_codecache_tests codecache_0 codecache_1)

set(psx_test_unity_config_0 codecache/codegen_generator_test.cpp codecache/codegen_rebuild_test.cpp
    config/config_values_test.cpp config/game_config_test.cpp config/game_options_test.cpp
    config/runtime_config_test.cpp config/setting_rows_test.cpp config/toml_edit_test.cpp config/user_settings_test.cpp)
set(psx_test_unity_config_tests config_0)

set(psx_test_unity_core_0 core/psx_cycles_test.cpp core/running_program_test.cpp core/scheduler_test.cpp
    core/user_file_sources_test.cpp disc/cdrom_read_test.cpp gpu/ws_model_test.cpp)
set(psx_test_unity_core_1 core/dirty_ram_test.cpp core/psx_timing_test.cpp core/timers_test.cpp core/user_file_test.cpp
    disc/mdec_test.cpp gpu/ws_drawing_test.cpp)
set(psx_test_unity_core_2 audio_input/spu_mix_test.cpp core/dirty_ram_dispatch_test.cpp
    core/dma_test.cpp core/interrupt_check_test.cpp core/lockstep_test.cpp disc/cdrom_xa_test.cpp
    gpu/gpu_ports_test.cpp gpu/pgxp_test.cpp)
set(psx_test_unity_core_3 audio_input/sio_card_test.cpp audio_input/sio_pad_test.cpp
    audio_input/sio_snapshot_test.cpp audio_input/spu_guest_test.cpp
    audio_input/spu_register_test.cpp core/psx_sha256_test.cpp disc/cdrom_commands_test.cpp
    gpu/gpu_commands_test.cpp gpu/gpu_display_test.cpp gpu/gte_widescreen_test.cpp)
set(psx_test_unity_core_4 audio_input/spu_snapshot_test.cpp core/bios_backend_test.cpp
    core/interp_programs_test.cpp core/psx_icache_test.cpp core/vsync_query_hle_test.cpp
    disc/mdec_snapshot_test.cpp gpu/gpu_snapshot_test.cpp gpu/gpu_sw_quads_test.cpp
    gpu/gpu_vblank_test.cpp gpu/ws_probes_test.cpp)
set(psx_test_unity_core_5 audio_input/sio_card_diag_test.cpp audio_input/sio_port_test.cpp
    core/event_ring_test.cpp core/interrupts_test.cpp core/lockstep_shadow_test.cpp
    disc/cdrom_cdda_test.cpp disc/cdrom_registers_test.cpp disc/cdrom_snapshot_test.cpp
    gpu/gpu_ring_test.cpp gpu/ws_bg2d_test.cpp)
set(psx_test_unity_core_6 audio_input/sio_guest_poll_test.cpp core/crc32_test.cpp
    core/env_switch_test.cpp core/latency_ring_test.cpp core/present_count_test.cpp
    gpu/gpu_test_support.cpp gpu/gte_interp_test.cpp gpu/pgxp_guest_test.cpp)
set(psx_test_unity_core_tests core_0 core_1 core_2 core_3 core_4 core_5 core_6)

set(psx_test_unity_debug_0 core/bios_hle_test.cpp core/interp_core_test.cpp
    debug/hostile_numbers_run_test.cpp debug/steer_commands_test.cpp debug/steer_run_test.cpp
    debug/trace_commands_test.cpp)
set(psx_test_unity_debug_1 codecache/capture_autocapture_test.cpp
    codecache/capture_concurrency_test.cpp codecache/capture_preserve_test.cpp
    codecache/capture_store_test.cpp core/memory_test.cpp core/traps_test.cpp
    debug/cdrom_commands_test.cpp debug/debug_server_test.cpp debug/fntrace_test.cpp
    debug/port_commands_test.cpp)
set(psx_test_unity_debug_2 debug/client_paths_run_test.cpp debug/crash_report_test.cpp
    debug/device_commands_test.cpp
    debug/exit_signal_run_test.cpp debug/gpu_ring_commands_test.cpp debug/png_encode_test.cpp
    debug/debug_target_run_test.cpp debug/recording_run_test.cpp debug/spu_commands_test.cpp)
set(psx_test_unity_debug_tests debug_0 debug_1 debug_2)

set(psx_test_unity_disc_0 disc/cdrom_host_test.cpp disc/chd_file_test.cpp disc/chd_image_test.cpp
    disc/cue_sheet_test.cpp disc/disc_identity_test.cpp disc/disc_path_test.cpp
    disc/iso_reader_test.cpp disc/disc_digest_cache_test.cpp)
set(psx_test_unity_disc_tests disc_0)

set(psx_test_unity_frontend_0 debug/video_commands_test.cpp frontend/present_ring_test.cpp
    state/psx_netplay_rb_episode_test.cpp state/psx_netplay_rb_media_test.cpp
    state/psx_netplay_rb_test.cpp)
set(psx_test_unity_frontend_1 core/interp_decode_cache_test.cpp disc/cdrom_accel_test.cpp
    disc/cdrom_guest_test.cpp frontend/launcher_round_trip_test.cpp mods/text_xlate_test.cpp
    renderers/gl_present_test.cpp)
set(psx_test_unity_frontend_2 config/widescreen_table_test.cpp frontend/present_paths_test.cpp
    frontend/session_pass_test.cpp frontend/startup_precedence_test.cpp
    frontend/state_overlays_test.cpp net/netplay_save_load_barrier_test.cpp
    state/boot_state_test.cpp)
set(psx_test_unity_frontend_3 disc/cdrom_trace_test.cpp disc/mdec_picture_test.cpp
    frontend/frame_input_test.cpp frontend/host_audio_test.cpp launcher/launcher_user_files_run_test.cpp
    launcher_adapter/media_check_test.cpp
    launcher_adapter/netplay_table_test.cpp launcher_adapter/prepare_disc_test.cpp
    state/psx_netplay_rb_peers_test.cpp state/savestate_test.cpp state/state_digest_test.cpp)
set(psx_test_unity_frontend_4 debug/gl_diag_commands_test.cpp debug/host_frame_commands_test.cpp
    frontend/bios_resolve_test.cpp frontend/host_frame_test.cpp frontend/netplay_match_end_test.cpp
    frontend/netplay_settings_refused_test.cpp frontend/netplay_two_peers_test.cpp
    frontend/runtime_run_test.cpp mods/mod_apply_test.cpp mods/mod_plugins_test.cpp
    state/psx_netplay_rb_soak_test.cpp state/rewind_test.cpp)
set(psx_test_unity_frontend_5 core/exe_boot_test.cpp debug/debug_hooks_test.cpp
    frontend/netplay_ice_lobby_test.cpp
    frontend/frame_pacer_test.cpp frontend/frame_smoothing_test.cpp frontend/host_osd_test.cpp
    frontend/mod_settings_test.cpp frontend/netplay_barrier_test.cpp
    frontend/session_end_to_end_test.cpp launcher_adapter/game_info_test.cpp
    state/psx_netplay_rb_ownership_test.cpp)
set(psx_test_unity_frontend_6 frontend/cmdline_test.cpp frontend/disc_resolve_test.cpp
    frontend/netplay_bound_peers_test.cpp frontend/netplay_gpu_switch_test.cpp frontend/netplay_match.cpp
    frontend/netplay_match_acted.cpp
    frontend/runtime_perf_test.cpp
    frontend/text_guard_test.cpp frontend/window_icon_test.cpp frontend/window_session_test.cpp
    state/psx_netplay_rb_fmv_test.cpp state/state_machine.cpp)
set(psx_test_unity_frontend_7 frontend/fps_readout_test.cpp frontend/host_audio_session_test.cpp
    frontend/load_transition_test.cpp frontend/netplay_frame_finish_save_load_test.cpp
    frontend/netplay_frame_finish_test.cpp frontend/post_load_probe_test.cpp
    frontend/widescreen_run_test.cpp gpu/gpu_render_test.cpp state/state_lockstep_test.cpp
    state/device_read_lazy_test.cpp)
set(psx_test_unity_frontend_8 core/runaway_guest_test.cpp frontend/netplay_fork_repair_test.cpp
    frontend/netplay_pinning_test.cpp
    frontend/session_exit_trace_test.cpp state/rb_sim_test.cpp state/selfcheck_machine_test.cpp)
set(psx_test_unity_frontend_9 frontend/game_options_startup_test.cpp frontend/path_sidecars_test.cpp
    state/savestate_runtime_test.cpp)
set(psx_test_unity_frontend_10 frontend/user_path_run_test.cpp state/psx_netplay_rb_anchor_test.cpp
    state/rb_post_load_hooks_test.cpp state/snap_pooled_test.cpp)
set(psx_test_unity_frontend_tests frontend_0 frontend_1 frontend_2 frontend_3 frontend_4 frontend_5 frontend_6 frontend_7 frontend_8 frontend_9 frontend_10)

set(psx_test_unity_gpu_0 gpu/gpu_sw_golden_test.cpp gpu/gte_commands_test.cpp
    gpu/gte_registers_test.cpp)
set(psx_test_unity_gpu_1 gpu/gpu_sw_dirty_test.cpp gpu/gpu_sw_pixels_test.cpp
    gpu/gpu_sw_wide_test.cpp)
set(psx_test_unity_gpu_tests gpu_0 gpu_1)

set(psx_test_unity_launcher_0 launcher/launcher_controller_pages_test.cpp
    launcher/launcher_controls_test.cpp launcher/launcher_media_test.cpp
    launcher/launcher_mods_view_test.cpp)
set(psx_test_unity_launcher_1 launcher/launcher_bind_stores_test.cpp launcher/launcher_job_test.cpp
    launcher/launcher_netplay_room_test.cpp launcher/launcher_window_test.cpp
    launcher/native_picker_test.cpp launcher/runtime_ui_model_test.cpp)
set(psx_test_unity_launcher_2 launcher/console_bind_stores_test.cpp
    launcher/launcher_console_panels_test.cpp launcher/launcher_model_test.cpp
    launcher/launcher_settings_view_test.cpp launcher/launcher_wizard_test.cpp
    launcher/media_utils_test.cpp launcher/rom_patch_test.cpp)
set(psx_test_unity_launcher_3 launcher/launcher_binds_test.cpp
    launcher/launcher_capture_routing_test.cpp launcher/launcher_footer_test.cpp
    launcher/launcher_input_test.cpp launcher/launcher_netplay_page_test.cpp
    launcher/launcher_rom_patch_test.cpp launcher/launcher_script_test.cpp
    launcher/launcher_udp_port_test.cpp launcher/launcher_widgets_test.cpp
    launcher/runtime_ui_render_test.cpp)
set(psx_test_unity_launcher_4 launcher/launcher_boot_timing_test.cpp
    launcher/launcher_codegen_setup_test.cpp launcher/launcher_console_binds_test.cpp
    launcher/launcher_console_options_test.cpp launcher/launcher_ini_writer_test.cpp
    launcher/launcher_netplay_dialogs_test.cpp launcher/launcher_shader_presets_test.cpp)
set(psx_test_unity_launcher_tests launcher_0 launcher_1 launcher_2 launcher_3 launcher_4)

set(psx_test_unity_launcher_adapter_0 launcher_adapter/lan_lobby_state_test.cpp
    launcher_adapter/mod_provider_test.cpp launcher_adapter/mods_view_window_test.cpp
    launcher_adapter/netplay_room_two_launchers_test.cpp)
set(psx_test_unity_launcher_adapter_tests launcher_adapter_0)

set(psx_test_unity_mods_0 mods/mod_archive_test.cpp mods/mod_canonical_test.cpp
    mods/mod_deflate_test.cpp mods/mod_manifest_test.cpp mods/mod_packages_constraints_test.cpp
    mods/mod_packages_queries_test.cpp mods/mod_packages_selection_test.cpp
    mods/mod_packages_values_test.cpp mods/mod_plugin_api_test.cpp mods/mod_runtime_commit_test.cpp
    mods/mod_safety_test.cpp)
set(psx_test_unity_mods_1 mods/mod_packages_conditions_test.cpp mods/mod_patch_writes_test.cpp
    mods/mod_plan_checks_test.cpp mods/mod_resolver_test.cpp mods/mod_store_install_test.cpp
    mods/mod_store_scan_test.cpp mods/mod_store_state_test.cpp)
set(psx_test_unity_mods_tests mods_0 mods_1)

set(psx_test_unity_net_0 net/lobby_latency_test.cpp net/lobby_protocol_test.cpp
    net/netplay_diag_test.cpp net/netplay_frontend_test.cpp net/qnet_session_test.cpp)
set(psx_test_unity_net_1 net/ice_link.cpp net/lobby_client_test.cpp
    net/netplay_memcard_agreement_test.cpp net/qnet_address_test.cpp net/qnet_protocol_test.cpp
    net/qnet_rtt_probe_test.cpp net/qnet_session_xfer_test.cpp net/qnet_stun_test.cpp
    net/qnet_ws_test.cpp)
set(psx_test_unity_net_2 net/netplay_trace_test.cpp net/qnet_ice_test.cpp
    net/qnet_lan_beacon_test.cpp net/qnet_session_relay_test.cpp net/qnet_transport_test.cpp
    net/session_pair.cpp net/udp_relay_test.cpp net/free_port_test.cpp)
set(psx_test_unity_net_tests net_0 net_1 net_2)

set(psx_test_unity_renderers_0 renderers/gl_backend_test.cpp renderers/gl_diag_test.cpp
    renderers/hw_corpus_test.cpp renderers/hw_renderer_model_test.cpp renderers/vk_choice_test.cpp
    renderers/vk_device_test.cpp renderers/vk_differential_test.cpp renderers/vk_fixture.cpp
    renderers/vk_present_test.cpp renderers/vk_runtime_test.cpp)
set(psx_test_unity_renderers_1 renderers/gl_differential_test.cpp renderers/gl_session_test.cpp)
set(psx_test_unity_renderers_tests renderers_0 renderers_1)

set(psx_test_unity_state_0 state/np_sched_test.cpp state/qnet_input_contract_test.cpp
    state/qnet_rb_test.cpp state/rbe_hash_confirm_test.cpp state/rbe_sched_timing_test.cpp
    state/rbe_snap_ring_test.cpp state/rollback_toy_test.cpp state/selfcheck_test.cpp)
set(psx_test_unity_state_1 state/rbe_input_hist_test.cpp state/rbe_sched_admit_test.cpp
    state/rbe_sched_golden_test.cpp state/savestate_window_test.cpp)
set(psx_test_unity_state_tests state_0 state_1)

set(psx_test_unity_tools_0 tools/guest_pack_test.cpp tools/interrupt_program_test.cpp
    tools/psx_exe_run_test.cpp tools/readme_walkthrough_test.cpp tools/unprovided_bios_call_test.cpp)
set(psx_test_unity_tools_tests tools_0)
