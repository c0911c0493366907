"""Video and audio clips for the fake recorders, made with the ffmpeg command at start-up
(standard library only): testsrc or solid-colour clips per codec, read back frame by frame
with their key-frame flag, and the send-time stamp NAL unit of the benchmarks."""

import contextlib
import os
import shutil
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


def video_coders(gop=5):
    gop = str(gop)
    return {
        "h264": (["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", gop, "-bf", "0",
                  "-profile:v", "baseline", "-x264-params", "repeat-headers=1"], "h264"),
        "mpeg4": (["-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-g", gop, "-bf", "0",
                   "-bsf:v", "dump_extra=freq=keyframe"], "m4v"),  # key frames carry the VOL
        "mjpeg": (["-c:v", "mjpeg", "-pix_fmt", "yuvj420p"], "jpg"),
    }


def audio_coder(audio):
    """G.726 at 24 kbit/s packed as the recorders pack it (each code from the low bits of a
    byte up, "g726le"), or G.711 µ-law."""
    return ["-c:a", "g726le", "-b:a", "24k", "-f", "g726le"] if audio == "g726" else \
        ["-c:a", "pcm_mulaw", "-f", "mulaw"]


def tone_clips(tones, audio, sample_rate, folder):
    """One second of each channel's tone: clip key "audio_ch<n>" -> coded bytes."""
    clips = {}
    for ch, hz in sorted(tones.items()):
        path = os.path.join(folder, "tone%d.raw" % int(ch))
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi",
                        "-i", "sine=frequency=%s:sample_rate=%d" % (float(hz), sample_rate),
                        "-t", "1", "-ac", "1"] + audio_coder(audio) + [path],
                       check=True, timeout=30)
        with open(path, "rb") as f:
            clips["audio_ch%d" % int(ch)] = f.read()
    return clips


def make_clips(codecs, audio, folder, size="160x120", count=10, gop=5, sample_rate=8000):
    """Encodes testsrc clips in one ffmpeg run: per codec a list of (bytes, key), and
    one second of audio bytes at `sample_rate`."""
    coders = video_coders(gop)
    command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
               "-f", "lavfi", "-i", "testsrc=size=%s:rate=10" % size,
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=%d" % sample_rate]
    patterns = {}
    for codec in sorted(codecs):
        extra, ext = coders[codec]
        patterns[codec] = os.path.join(folder, codec + "%03d." + ext)
        command += ["-map", "0:v", "-frames:v", str(count)] + extra + ["-f", "image2", patterns[codec]]
    audio_path = os.path.join(folder, "audio.raw")
    command += ["-map", "1:a", "-t", "1", "-ac", "1"] + audio_coder(audio) + [audio_path]
    subprocess.run(command, check=True, timeout=30)
    clips = {codec: read_frames(codec, pattern, count) for codec, pattern in patterns.items()}
    with open(audio_path, "rb") as f:
        clips["audio"] = f.read()
    return clips


def solid_clips(colours, folder, size="160x120", count=10, gop=5):
    """Solid-colour clips in a run of their own: clip key -> (colour, codec) gives per key a
    list of (bytes, key)."""
    command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"]
    for key in sorted(colours):
        command += ["-f", "lavfi", "-i", "color=c=%s:size=%s:rate=10" % (colours[key][0], size)]
    patterns = {}
    for n, key in enumerate(sorted(colours)):
        codec = colours[key][1]
        extra, ext = video_coders(gop)[codec]
        patterns[key] = (codec, os.path.join(folder, "solid%d_%%03d.%s" % (n, ext)))
        command += ["-map", "%d:v" % n, "-frames:v", str(count)] + extra + \
            ["-f", "image2", patterns[key][1]]
    subprocess.run(command, check=True, timeout=30)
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
