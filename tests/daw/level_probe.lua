ardour {
	["type"]    = "dsp",
	name        = "DRN Level Probe",
	category    = "Utility",
	license     = "MIT",
	author      = "DRN tests",
	description = [[Passes its audio through unchanged. On request it records the next sound
from its first audible sample: the peak of every block of 64 samples, on the audio
thread, so that the recording is exact however late the reader looks at it.]]
}

-- Shared memory, read and written by ardour_session.lua:
--   int 0  request number, raised by the reader to ask for a recording
--   int 1  request number of the last finished recording
--   int 2  samples per block
--   int 3  blocks in the last finished recording
--   int 4  blocks wanted (set by the reader before raising the request)
--   int 5  sample rate
--   floats from 8: the block peaks (the loudest sample of all channels in the block)
local HEADER = 8
local BLOCK = 64
local MAX_BLOCKS = 4096
local SILENCE = 10 ^ (-70 / 20)

local request = 0
local waiting, recording = false, false
local wanted, blocks, fill, peak = 0, 0, 0, 0

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	local shmem = self:shmem ()
	shmem:allocate (HEADER + MAX_BLOCKS)
	shmem:clear ()
	shmem:atomic_set_int (2, BLOCK)
	shmem:atomic_set_int (5, math.floor (rate + 0.5))
end

function dsp_run (ins, outs, n_samples)
	local shmem = self:shmem ()
	local asked = shmem:atomic_get_int (0)
	if asked ~= request then
		request = asked
		wanted = math.max (1, math.min (shmem:atomic_get_int (4), MAX_BLOCKS))
		waiting, recording = true, false
		blocks, fill, peak = 0, 0, 0
	end

	if waiting or recording then
		local peaks = shmem:to_float (HEADER):array ()
		local channels = #ins
		local a, b = ins[1] and ins[1]:array (), ins[2] and ins[2]:array ()
		for i = 1, n_samples do
			local x = 0
			for c = 1, channels do
				local v
				if c == 1 then v = a[i] elseif c == 2 then v = b[i] else v = ins[c]:array ()[i] end
				if v < 0 then v = -v end
				if v > x then x = v end
			end
			if waiting and x > SILENCE then
				waiting, recording = false, true
			end
			if recording then
				if x > peak then peak = x end
				fill = fill + 1
				if fill == BLOCK then
					blocks = blocks + 1
					peaks[blocks] = peak
					fill, peak = 0, 0
					if blocks >= wanted then
						recording = false
						shmem:atomic_set_int (3, blocks)
						shmem:atomic_set_int (1, request)
						break
					end
				end
			end
		end
	end

	for c = 1, #ins do
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
end
