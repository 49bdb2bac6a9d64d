-- Drives Ardour's headless Lua session tool (ardour7-lua) on the Dummy backend.
-- Run twice by ardour_session_test.sh, with DRN_DAW_MODE set:
--   "create": a session with one MIDI track carrying the VST3 and one carrying the
--     VST2, each followed by a level probe; a note on both, its sound recorded by the
--     probes; then the second program and a lower gain on both, the note again, and
--     the session saved. What was heard is written to DRN_DAW_RESULTS.
--   "reload": the saved session opened again; the gain and the sound (level and
--     attack, which tell the two demo instruments apart) must match what was saved.
-- Every check prints "FAIL: ..."; the last line is "DAW TEST PASSED" only when all
-- passed. Lua errors do not change the tool's exit status, so the driver looks for
-- that line.

local mode = os.getenv ("DRN_DAW_MODE") or ""
local session_dir = os.getenv ("DRN_DAW_SESSION") or ""
local results_path = os.getenv ("DRN_DAW_RESULTS") or ""
local session_name = "drn_daw"
local plugin_name = "Tarnivelle"
local vst2_id = "1414935858"

local failures = 0
local function say (...)
	local t = {}
	for _, v in ipairs ({...}) do t[#t + 1] = tostring (v) end
	io.stderr:write (table.concat (t, " ") .. "\n")
end
local function fail (...)
	failures = failures + 1
	say ("FAIL:", ...)
end
local function check (ok, ...)
	if not ok then fail (...) end
	return ok
end


local GAIN = 0                 -- first host parameter: instrument gain, -60 to 6 dB
local LOW_GAIN = 0.4545        -- normalised: about -30 dB
local NOTE = 60
local SILENCE_DB = -70

-- ---- tracks and plug-ins -------------------------------------------------------------

local kinds = {
	{ name = "VST3", type = ARDOUR.PluginType.VST3 },
	{ name = "VST2", type = ARDOUR.PluginType.LXVST },
}

local function insert_of (track)
	local proc = track:nth_plugin (0)
	if proc:isnil () then return nil, nil end
	return proc, proc:to_insert ():plugin (0)
end

local function program_uri (kind, plugin, index)
	if kind.name == "VST2" then
		return string.format ("VST:%s:%04d", vst2_id, index)
	end
	return string.format ("VST3-P:%s:%04d", plugin:unique_id (), index)
end

-- ---- notes, meters and probes -------------------------------------------------------

local parser = ARDOUR.RawMidiParser ()
local function send (track, bytes)
	local midi = track:to_track ():to_midi_track ()
	for _, b in ipairs (bytes) do
		if parser:process_byte (b) then
			midi:write_immediate_event (Evoral.EventType.MIDI_EVENT, parser:buffer_size (), parser:midi_buffer ())
		end
	end
end

-- Channel 0 of a MIDI track's meter is its MIDI input; 1 and 2 are the audio outputs.
local function level (track)
	local m = track:peak_meter ()
	return math.max (m:meter_level (1, ARDOUR.MeterType.MeterPeak), m:meter_level (2, ARDOUR.MeterType.MeterPeak))
end

local function now_ms () return ARDOUR.LuaAPI.monotonic_time () / 1000 end

-- Milliseconds of audio the engine has processed: on a busy machine the engine may
-- run behind the wall clock, so waits for the sound are measured in its own time
-- (with a generous wall-clock limit in case it stops altogether).
local function engine_ms () return AudioEngine:processed_samples () * 1000 / Session:nominal_sample_rate () end
local WALL_LIMIT_MS = 30000

local function wait_for_silence (tracks, timeout_ms)
	local start, wall_start = engine_ms (), now_ms ()
	while engine_ms () - start < timeout_ms and now_ms () - wall_start < WALL_LIMIT_MS do
		local loud = false
		for _, t in ipairs (tracks) do
			if level (t.track) > SILENCE_DB then loud = true end
		end
		if not loud then return true end
		ARDOUR.LuaAPI.usleep (20000)
	end
	return false
end

-- What a note sounds like is taken from the audio itself: each track carries a level
-- probe right after the instrument (level_probe.lua), which records on the audio
-- thread the peak of every 64-sample block from the first audible sample of the
-- note (its onset) on. Polling the meters from this thread instead would time the
-- readings by when this thread happens to wake, and on a busy machine it wakes late:
-- the first reading above silence is then already near full level and a slow attack
-- looks fast. The probe's times are sample counts, whatever the load.
local PROBE_NAME = "DRN Level Probe"
local PROBE_HEADER = 8
local RECORD_MS = 1200
local probe_request = 0

local function add_probe (track)
	local probe = ARDOUR.LuaAPI.new_luaproc (Session, PROBE_NAME)
	if probe:isnil () then return nil end
	if track:add_processor_by_index (probe, 1, nil, true) ~= 0 then return nil end
	return probe:to_insert ():plugin (0):to_luaproc ()
end

-- The probe on a track: the plug-in after the instrument.
local function probe_of (track)
	local proc = track:nth_plugin (1)
	if proc:isnil () or proc:display_name () ~= PROBE_NAME then return nil end
	return proc:to_insert ():plugin (0):to_luaproc ()
end

-- For each track: the held level (the loudest block 350 to 800 ms after the onset)
-- and the rise time (from the onset to the end of the first block within 3 dB of the
-- held level). The instrument with a fast attack rises within a few milliseconds,
-- the one with a slow attack takes about a hundred.
local SLOW_RISE_MS = 70

local function analyse (shmem)
	local h = { held = -math.huge, rise = math.huge }
	local block = shmem:atomic_get_int (2)
	local rate = shmem:atomic_get_int (5)
	local count = shmem:atomic_get_int (3)
	if block <= 0 or rate <= 0 then return h end
	local peaks = shmem:to_float (PROBE_HEADER):array ()
	local function block_ms (k) return (k - 1) * block * 1000 / rate end
	local held = 0
	for k = 1, count do
		if block_ms (k) >= 350 and block_ms (k) <= 800 then held = math.max (held, peaks[k]) end
	end
	if held <= 0 then return h end
	h.held = 20 * math.log (held, 10)
	for k = 1, count do
		if peaks[k] >= held * 10 ^ (-3 / 20) then h.rise = block_ms (k + 1); break end
	end
	return h
end

-- Plays the note on every track at once and has the probes record 1.2 s of it. A
-- track whose instrument is still loading stays silent: its probe is given up once
-- the engine has run a second past the recording's length.
local function play (tracks, label, may_be_silent)
	if not check (wait_for_silence (tracks, 6000), label .. ": the tracks are not silent before the note") then
		return nil
	end
	probe_request = probe_request + 1
	for _, t in ipairs (tracks) do
		local shmem = t.probe:shmem ()
		shmem:atomic_set_int (4, math.ceil (RECORD_MS / 1000 * Session:nominal_sample_rate () / shmem:atomic_get_int (2)))
		shmem:atomic_set_int (0, probe_request)
	end
	local engine_start, wall_start = engine_ms (), now_ms ()
	for _, t in ipairs (tracks) do send (t.track, { 0x90, NOTE, 100 }) end
	local done = {}
	while true do
		local all = true
		for i, t in ipairs (tracks) do
			done[i] = t.probe:shmem ():atomic_get_int (1) == probe_request
			all = all and done[i]
		end
		if all then break end
		if engine_ms () - engine_start > RECORD_MS + 1000 then break end
		if not check (now_ms () - wall_start < WALL_LIMIT_MS, label .. ": the engine does not run") then break end
		ARDOUR.LuaAPI.usleep (10000)
	end
	-- The track's own output must carry the note too: its meter, read while the note
	-- is still held, is not far below what the probe heard (the first instrument
	-- decays towards a sustain 16 dB down).
	local metered = {}
	for i, t in ipairs (tracks) do metered[i] = level (t.track) end
	for _, t in ipairs (tracks) do send (t.track, { 0x80, NOTE, 0 }) end

	local heard = {}
	for i, t in ipairs (tracks) do
		local h = done[i] and analyse (t.probe:shmem ()) or { held = -math.huge, rise = math.huge }
		heard[i] = h
		say (string.format ("%s %s: peak held %.1f dB, rise %.1f ms, track meter %.1f dB%s", label, t.kind.name,
		                    h.held, h.rise, metered[i], done[i] and "" or ", no sound"))
		if not may_be_silent then
			check (done[i] and h.held > -50, label .. " " .. t.kind.name .. ": the note is not heard")
		end
		if done[i] then
			check (metered[i] > h.held - 20, string.format ("%s %s: the track's meter shows %.1f dB while the note is held",
			                                                label, t.kind.name, metered[i]))
		end
	end
	wait_for_silence (tracks, 6000)
	return heard
end

-- Waits for an instrument to load in the background: the track plays once it has.
local function wait_until_heard (tracks, label)
	for attempt = 1, 10 do
		local heard = play (tracks, label .. " (try " .. attempt .. ")", true)
		if not heard then return nil end
		local all = true
		for i, _ in ipairs (tracks) do
			if heard[i].held <= -50 then all = false end
		end
		if all then return heard end
	end
	return nil
end

local function param (t)
	local value, refs = ARDOUR.LuaAPI.get_processor_param (t.proc, GAIN, false)
	if refs and refs[3] == false then return -1 end
	return value
end

-- ---- results shared between the two runs ---------------------------------------------

local function save_results (tracks, heard)
	local f = assert (io.open (results_path, "w"))
	for i, t in ipairs (tracks) do
		local h = heard[i]
		f:write (string.format ("%s %.6f %.3f %.3f\n", t.kind.name, param (t), h.held, h.rise))
	end
	f:close ()
end

local function load_results ()
	local r = {}
	local f = io.open (results_path, "r")
	if not f then return r end
	for line in f:lines () do
		local name, gain, held, rise = line:match ("^(%S+) (%S+) (%S+) (%S+)$")
		if name then r[name] = { gain = tonumber (gain), held = tonumber (held), rise = tonumber (rise) } end
	end
	f:close ()
	return r
end

-- Two sounds match: level within 3 dB, and the attack of the same kind.
local function same_sound (a, b)
	return math.abs (a.held - b.held) <= 3 and ((a.rise > SLOW_RISE_MS) == (b.rise > SLOW_RISE_MS))
end

-- ---- the runs ------------------------------------------------------------------------

local function create ()
	local s = create_session (session_dir, session_name, 48000)
	if not check (s ~= nil, "cannot create a session in " .. session_dir) then return end

	local tracks = {}
	for _, kind in ipairs (kinds) do
		local info = ARDOUR.LuaAPI.new_plugin_info (plugin_name, kind.type)
		if check (not info:isnil (), "Ardour does not list the " .. kind.name .. " plug-in") then
			local list = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
			                                     ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
			                                     true, info, nil, nil, 1, kind.name,
			                                     ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
			local track = (list:size () == 1) and list:front () or nil
			local proc, plugin = nil, nil
			if track then proc, plugin = insert_of (track) end
			if check (plugin ~= nil and not plugin:isnil (), "no " .. kind.name .. " track with the plug-in") then
				say (kind.name, "track: plug-in", plugin:name (), "with", plugin:parameter_count (), "parameters; parameter",
				     GAIN, "is", plugin:parameter_label (GAIN))
				check (plugin:parameter_label (GAIN) == "Gain", kind.name .. ": the first parameter is not the gain")
				local probe = add_probe (track)
				if check (probe ~= nil, kind.name .. ": the level probe cannot be added after the plug-in") then
					tracks[#tracks + 1] = { kind = kind, track = track, proc = proc, plugin = plugin, probe = probe }
				end
			end
		end
	end
	if #tracks ~= #kinds then return end

	-- The first program plays as soon as the library is scanned.
	local first = wait_until_heard (tracks, "program 0")
	if not first then fail ("the first program is never heard"); return end

	-- The second program, then the gain (a program brings its instrument's own gain).
	for _, t in ipairs (tracks) do
		local preset = t.plugin:preset_by_uri (program_uri (t.kind, t.plugin, 1))
		if check (preset and preset.valid, t.kind.name .. ": no program 1") then
			say (t.kind.name, "program 1 is", preset.label)
			check (t.plugin:load_preset (preset), t.kind.name .. ": program 1 does not load")
		end
	end
	ARDOUR.LuaAPI.usleep (300000)
	local second = wait_until_heard (tracks, "program 1")
	if not second then fail ("the second program is never heard"); return end
	for i, t in ipairs (tracks) do
		-- The demo library's first instrument starts at once, its second swells in.
		check (first[i].rise <= SLOW_RISE_MS, t.kind.name .. ": program 0 does not start at once")
		check (second[i].rise > SLOW_RISE_MS, t.kind.name .. ": program 1 does not swell in")
	end

	for _, t in ipairs (tracks) do
		check (ARDOUR.LuaAPI.set_processor_param (t.proc, GAIN, LOW_GAIN), t.kind.name .. ": cannot set the gain")
	end
	ARDOUR.LuaAPI.usleep (100000)
	local quiet = play (tracks, "program 1, gain lowered")
	if not quiet then return end
	for i, t in ipairs (tracks) do
		say (string.format ("%s gain parameter %.4f", t.kind.name, param (t)))
		check (math.abs (param (t) - LOW_GAIN) < 1e-3, t.kind.name .. ": the gain does not hold its new value")
		check (quiet[i].held < second[i].held - 10, t.kind.name .. ": the lowered gain is not heard")
	end

	save_results (tracks, quiet)
	check (Session:save_state ("", false, false, false, false, false) == 0, "the session does not save")
	close_session ()
end

local function reload ()
	local saved = load_results ()
	local s = load_session (session_dir, session_name)
	if not check (s ~= nil, "cannot open the saved session") then return end

	local tracks = {}
	for _, kind in ipairs (kinds) do
		local route = Session:route_by_name (kind.name)
		local proc, plugin = nil, nil
		if not route:isnil () then proc, plugin = insert_of (route) end
		local probe = (not route:isnil ()) and probe_of (route) or nil
		if check (plugin ~= nil and not plugin:isnil (), "the reloaded session has no " .. kind.name .. " plug-in")
		   and check (probe ~= nil, "the reloaded " .. kind.name .. " track has no level probe after the plug-in")
		   and check (saved[kind.name] ~= nil, "nothing was saved for " .. kind.name) then
			tracks[#tracks + 1] = { kind = kind, track = route, proc = proc, plugin = plugin, probe = probe }
		end
	end
	if #tracks ~= #kinds then return end

	-- It restores its instrument in the background and then applies the settings:
	-- once it plays, the next note is the one compared.
	if not wait_until_heard (tracks, "reloading") then fail ("the reloaded session is never heard"); return end
	local heard = play (tracks, "reloaded")
	if not heard then return end
	for i, t in ipairs (tracks) do
		local was = saved[t.kind.name]
		say (string.format ("%s gain parameter %.4f (saved %.4f)", t.kind.name, param (t), was.gain))
		local restored = math.abs (param (t) - was.gain) < 1e-3
		check (restored, t.kind.name .. ": the gain is not restored")
		say (string.format ("%s held level %.1f dB (saved %.1f dB), rise %.0f ms (saved %.0f ms)",
		                    t.kind.name, heard[i].held, was.held, heard[i].rise, was.rise))
		check (same_sound (heard[i], was), t.kind.name .. ": the reloaded sound differs from the saved one")
	end
	close_session ()
end

if session_dir == "" or results_path == "" then
	fail ("DRN_DAW_SESSION and DRN_DAW_RESULTS must be set")
elseif AudioEngine:set_backend ("None (Dummy)", "", "") == nil then
	fail ("the Dummy backend is not available")
elseif mode == "create" then
	create ()
elseif mode == "reload" then
	reload ()
else
	fail ("DRN_DAW_MODE must be create or reload")
end

if failures == 0 then
	say ("DAW TEST PASSED")
else
	say (failures .. " check(s) failed")
end
