"""Video and audio clips for the fake recorders, made with the ffmpeg command at start-up
(standard library only): testsrc or solid-colour clips per codec, read back frame by frame
with their key-frame flag, tones that loop without a seam, and the send-time stamp NAL unit
of the benchmarks."""

import contextlib
import math
import os
import shutil
import struct
import subprocess
import tempfile


@contextlib.contextmanager
def clip_folder(prefix):
    """A temporary folder for ffmpeg's output, removed afterwards whatever happens."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def video_coders(gop=5, bframes=0):
    """The ffmpeg output options and file extension per codec. With `bframes` H.264 reorders
    pictures (main profile, up to that many B-frames between references); baseline has none."""
    gop = str(gop)
    h264_profile = ["-bf", str(bframes), "-profile:v", "main"] if bframes else \
        ["-bf", "0", "-profile:v", "baseline"]
    return {
        "h264": (["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", gop] + h264_profile +
                 ["-x264-params", "repeat-headers=1"], "h264"),
        "mpeg4": (["-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-g", gop, "-bf", "0",
                   "-bsf:v", "dump_extra=freq=keyframe"], "m4v"),  # key frames carry the VOL
        "mjpeg": (["-c:v", "mjpeg", "-pix_fmt", "yuvj420p"], "jpg"),
    }


def audio_coder(audio):
    """G.726 at 24 kbit/s packed as the recorders pack it (each code from the low bits of a
    byte up, "g726le"), or G.711 µ-law."""
    return ["-c:a", "g726le", "-b:a", "24k", "-f", "g726le"] if audio == "g726" else \
        ["-c:a", "pcm_mulaw", "-f", "mulaw"]


DEFAULT_TONE_HZ = 440
TONE_AMPLITUDE = 4096  # an eighth of full scale
# G.726 adapts its step and predictor to the sound: the loop starts once it has settled on
# the tone, within its first second, and is cut from the seconds after that.
SETTLE_SECONDS = 1
SEAM_HISTORY = 8  # decoded samples compared at a seam: the span the decoder's state rests on
G726_GROUP_SAMPLES = 8  # eight 3-bit codes fill three bytes


class ToneLoop:
    """A tone's coded bytes as an endless stream: `lead` once, then `loop` over and over.
    The loop is one second of the tone, so whole periods of a tone in whole Hz; it starts
    where the decoder, come round to the start again, carries on as it did there."""

    def __init__(self, lead, loop):
        self.lead = lead
        self.whole = lead + loop
        self.loop_bytes = len(loop)

    def block(self, index, n):
        """The `index`-th block of `n` bytes of the stream."""
        at = index * n
        out = self.whole[at:at + n]
        while len(out) < n:
            back = len(self.lead) + (at + len(out) - len(self.lead)) % self.loop_bytes
            out += self.whole[back:back + n - len(out)]
        return out


def tone_second(hz, sample_rate):
    """One second of the tone as 16-bit little-endian samples, ending where it starts."""
    return struct.pack("<%dh" % sample_rate, *(
        round(TONE_AMPLITUDE * math.sin(2 * math.pi * hz * n / sample_rate))
        for n in range(sample_rate)))


def ffmpeg(arguments):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"] + arguments,
                   check=True, timeout=30)


def g726_seam(decoded, sample_rate):
    """The sample a G.726 loop of one second starts at, once the coder has settled: the one
    whose last decoded samples match most closely the last a second later, where the loop
    comes round to it again. The decoder's state then carries across."""
    best, seam = None, None
    first = SETTLE_SECONDS * sample_rate
    for a in range(first, first + sample_rate, G726_GROUP_SAMPLES):
        b = a + sample_rate
        distance = sum((decoded[a - j] - decoded[b - j]) ** 2 for j in range(1, SEAM_HISTORY + 1))
        if best is None or distance < best:
            best, seam = distance, a
    return seam


def tone_inputs(keys, audio, sample_rate, folder):
    """The ffmpeg inputs of the tones (clip key -> Hz), written to `folder` in key order:
    whole seconds of each, enough for G.726 to settle before its loop."""
    seconds = SETTLE_SECONDS + 2 if audio == "g726" else 1
    inputs = []
    for key, hz in sorted(keys.items()):
        pcm = os.path.join(folder, key + ".pcm")
        with open(pcm, "wb") as f:
            f.write(tone_second(round(float(hz)), sample_rate) * seconds)
        inputs += ["-f", "s16le", "-ar", str(sample_rate), "-ac", "1", "-i", pcm]
    return inputs


def tone_loops(keys, audio, sample_rate, folder):
    """The coded tones tone_inputs() gave ffmpeg, read back as ToneLoops; G.726 ones decoded
    in one more run to find their seams."""
    coded = {}
    for key in sorted(keys):
        with open(os.path.join(folder, key + ".coded"), "rb") as f:
            coded[key] = f.read()
    if audio != "g726":
        return {key: ToneLoop(b"", data) for key, data in coded.items()}  # no coder state
    decode = []
    for key in sorted(keys):
        decode += ["-f", "g726le", "-code_size", "3", "-sample_rate", str(sample_rate),
                   "-i", os.path.join(folder, key + ".coded")]
    for n, key in enumerate(sorted(keys)):
        decode += ["-map", "%d:a" % n, "-f", "s16le", os.path.join(folder, key + ".decoded")]
    ffmpeg(decode)
    loops = {}
    for key in sorted(keys):
        with open(os.path.join(folder, key + ".decoded"), "rb") as f:
            raw = f.read()
        decoded = struct.unpack("<%dh" % (len(raw) // 2), raw)
        start = g726_seam(decoded, sample_rate) * 3 // G726_GROUP_SAMPLES
        end = start + sample_rate * 3 // G726_GROUP_SAMPLES
        loops[key] = ToneLoop(coded[key][:start], coded[key][start:end])
    return loops


def make_clips(codecs, folder, size="160x120", count=10, gop=5, audio=None, tones=None,
               sample_rate=8000, bframes=0):
    """Encodes testsrc clips in one ffmpeg run: per codec a list of (bytes, key), in decoding
    order. With an `audio` coder ("g726" or "g711") the same run codes the tones: the 440 Hz
    tone (clip key "audio") and each channel's tone in whole Hz that `tones` gives (clip key
    "audio_ch<n>"), each a ToneLoop. `bframes`: see video_coders()."""
    coders = video_coders(gop, bframes)
    keys = {}
    if audio:
        keys = {"audio": DEFAULT_TONE_HZ}
        keys.update({"audio_ch%d" % int(ch): hz for ch, hz in (tones or {}).items()})
    command = ["-f", "lavfi", "-i", "testsrc=size=%s:rate=10" % size] + \
        tone_inputs(keys, audio, sample_rate, folder)
    patterns = {}
    for codec in sorted(codecs):
        extra, ext = coders[codec]
        patterns[codec] = os.path.join(folder, codec + "%03d." + ext)
        command += ["-map", "0:v", "-frames:v", str(count)] + extra + ["-f", "image2", patterns[codec]]
    for n, key in enumerate(sorted(keys)):
        command += ["-map", "%d:a" % (n + 1)] + audio_coder(audio) + \
            [os.path.join(folder, key + ".coded")]
    ffmpeg(command)
    clips = {codec: read_frames(codec, pattern, count) for codec, pattern in patterns.items()}
    clips.update(tone_loops(keys, audio, sample_rate, folder) if keys else {})
    return clips


def solid_clips(colours, folder, size="160x120", count=10, gop=5):
    """Solid-colour clips in a run of their own: clip key -> (colour, codec) gives per key a
    list of (bytes, key)."""
    command = []
    for key in sorted(colours):
        command += ["-f", "lavfi", "-i", "color=c=%s:size=%s:rate=10" % (colours[key][0], size)]
    patterns = {}
    for n, key in enumerate(sorted(colours)):
        codec = colours[key][1]
        extra, ext = video_coders(gop)[codec]
        patterns[key] = (codec, os.path.join(folder, "solid%d_%%03d.%s" % (n, ext)))
        command += ["-map", "%d:v" % n, "-frames:v", str(count)] + extra + \
            ["-f", "image2", patterns[key][1]]
    ffmpeg(command)
    return {key: read_frames(codec, pattern, count) for key, (codec, pattern) in patterns.items()}


def read_frames(codec, pattern, count=10):
    """The frames an image2 output wrote, as (bytes, key)."""
    frames = []
    for i in range(1, count + 1):
        with open(pattern % i, "rb") as f:
            data = f.read()
        frames.append((data, is_key(codec, data)))
    return frames



def is_key(codec, data):
    if codec == "mjpeg":
        return True
    if codec == "h264":
        i = data.find(b"\x00\x00\x01")
        while i >= 0 and i + 3 < len(data):
            if data[i + 3] & 0x1F == 5:
                return True
            i = data.find(b"\x00\x00\x01", i + 3)
        return False
    i = data.find(b"\x00\x00\x01\xb6")  # MPEG-4: the VOP coding type, 0 for intra
    return i >= 0 and i + 4 < len(data) and data[i + 4] >> 6 == 0


def pad_frames(frames, size):
    """H.264 frames grown to `size` bytes each by a filler-data NAL unit (type 12, which
    decoders skip): large frames without the cost of encoding large pictures."""
    out = []
    for data, key in frames:
        fill = size - len(data) - 5  # start code, NAL header and the closing 0x80
        if fill > 0:
            data = data + b"\x00\x00\x01\x0c" + b"\xff" * fill + b"\x80"
        out.append((data, key))
    return out


def stamp_unit(seconds):
    """A NAL unit of an unspecified type (decoders skip it): the wall-clock send time as
    text, which holds no zero bytes."""
    return b"\x00\x00\x01\x1e" + (b"%.6f" % seconds)
