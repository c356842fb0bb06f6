/*
 * The C interface of lame_enc.so, pelmo's MP3 encoder library: the seven
 * BladeEnc-style entry points and the configuration record they take. The
 * library is built on libmp3lame; each field's mapping onto libmp3lame is
 * given beside it.
 *
 * Every entry point returns 0 on success and one of the BE_ERR_* codes
 * otherwise. Handles are plain numbers looked up in the library's table of
 * live streams, so a null, stale or foreign handle yields BE_ERR_BAD_STREAM
 * and never a crash.
 */
#ifndef PELMO_BLADEENC_H
#define PELMO_BLADEENC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t BeResult;
typedef uint64_t BeStream; /* 0 is never a live stream */

enum {
    BE_OK = 0,
    BE_ERR_BAD_CONFIG = 1,     /* kind, version, size or a value out of range */
    BE_ERR_ENCODER_INIT = 2,   /* libmp3lame refused the settings */
    BE_ERR_BAD_STREAM = 3,     /* null, closed or unknown handle */
    BE_ERR_BAD_ARGUMENT = 4,   /* null pointer, sample count too large or not whole frames */
    BE_ERR_ENCODE = 5,         /* libmp3lame failed to encode or flush */
    BE_ERR_WRONG_STATE = 6,    /* e.g. encoding after the flush, tag before the flush */
    BE_ERR_FILE = 7,           /* the file cannot be opened, read or written */
    BE_ERR_NO_FIRST_FRAME = 8, /* the file does not start with the frame to overwrite */
    BE_ERR_NO_TAG = 9,         /* no Info tag is known for this stream or file */
    BE_ERR_OUT_OF_MEMORY = 10
};

/* configKind */
#define BE_CONFIG_KIND_LAME 256
#define BE_CONFIG_VERSION 1

/* mode */
#define BE_MODE_STEREO 0       /* two channels, coded separately */
#define BE_MODE_JOINT_STEREO 1 /* two channels, joint (mid/side) coding */
#define BE_MODE_DUAL_CHANNEL 2 /* not offered by libmp3lame: refused */
#define BE_MODE_MONO 3         /* one channel */

#pragma pack(push, 1)

/*
 * The configuration record: 331 bytes, packed, little-endian. Zero every byte
 * first, then set the fields; reserved bytes must stay zero.
 */
typedef struct BeConfig {
    uint32_t configKind;    /* 0: BE_CONFIG_KIND_LAME, anything else is refused */
    uint32_t structVersion; /* 4: BE_CONFIG_VERSION */
    uint32_t structSize;    /* 8: sizeof(BeConfig) = 331 */
    uint32_t inSampleRate;  /* 12: lame_set_in_samplerate; input samples per second */
    uint32_t outSampleRate; /* 16: lame_set_out_samplerate, an MPEG rate; 0 lets libmp3lame
                                   choose */
    int32_t mode;           /* 20: BE_MODE_*; mono means one input channel, the others two */
    uint32_t bitRate;       /* 24: lame_set_brate (kbit/s, 8..320; libmp3lame takes the nearest
                                   rate of its MPEG version); with VBR the minimum, 0 for none */
    uint32_t maxBitRate;    /* 28: lame_set_VBR_max_bitrate_kbps with VBR; 0: libmp3lame's */
    int32_t qualityPreset;  /* 32: 0..9 -> lame_set_quality (0 best and slowest, 9 fastest);
                                   -1: libmp3lame's default */
    uint32_t mpegVersion;   /* 36: 1 MPEG-1, 0 MPEG-2; informative, the output sample rate
                                   decides (22050 Hz gives MPEG-2); other values refused */
    uint32_t psychoModel;   /* 40: informative, libmp3lame has one model */
    uint32_t emphasis;      /* 44: lame_set_emphasis, 0..3 */
    int32_t privateBit;     /* 48: lame_set_extension */
    int32_t crc;            /* 52: lame_set_error_protection */
    int32_t copyrightBit;   /* 56: lame_set_copyright */
    int32_t originalBit;    /* 60: lame_set_original */
    int32_t writeVbrHeader; /* 64: lame_set_bWriteVbrTag: the first frame is reserved for the
                                   Info/Xing tag that beWriteInfoTag writes */
    int32_t enableVbr;      /* 68: 0 constant bit rate; otherwise vbrMethod applies */
    int32_t vbrQuality;     /* 72: lame_set_VBR_q, 0 (best) .. 9 */
    uint32_t abrBitRate;    /* 76: with VBR method 3: lame_set_VBR_mean_bitrate_kbps */
    int32_t vbrMethod;      /* 80: with VBR: 0 libmp3lame's default (vbr_default), 1 vbr_rh,
                                   2 vbr_mtrh, 3 vbr_abr */
    int32_t noBitReservoir; /* 84: lame_set_disable_reservoir */
    int32_t strictIso;      /* 88: lame_set_strict_ISO */
    uint16_t quality;       /* 92: 0 keeps the preset; 1..10 -> lame_set_quality(quality - 1) */
    uint8_t reserved[237];  /* 94: zero */
} BeConfig;

/* Filled by beVersion. */
typedef struct BeVersionInfo {
    uint32_t structSize;       /* sizeof(BeVersionInfo), set by the library */
    uint16_t interfaceVersion; /* version of this interface: 1 */
    uint16_t libraryMajor;     /* lame_enc.so's own version */
    uint16_t libraryMinor;
    uint16_t libraryPatch;
    uint16_t encoderMajor; /* libmp3lame's version */
    uint16_t encoderMinor;
    char encoderName[64]; /* "LAME 3.100", NUL-terminated */
    char homePage[64];    /* libmp3lame's home page, NUL-terminated */
} BeVersionInfo;

#pragma pack(pop)

#define BE_INTERFACE_VERSION 1

/*
 * Starts a stream. Answers the number of 16-bit samples (all channels
 * together) to pass per beEncodeChunk call, the size of an MP3 buffer that
 * always holds one call's output and the flush, and the stream's handle.
 */
BeResult beInitStream(const BeConfig* config, uint32_t* chunkSamples, uint32_t* mp3BufferSize,
                      BeStream* stream);

/*
 * Encodes up to chunkSamples samples (interleaved, left first, in whole
 * frames) into mp3Buffer, which has the size beInitStream answered.
 */
BeResult beEncodeChunk(BeStream stream, uint32_t sampleCount, const int16_t* samples,
                       uint8_t* mp3Buffer, uint32_t* mp3Bytes);

/* Flushes the stream: the last MP3 bytes. Encoding ends here. */
BeResult beDeinitStream(BeStream stream, uint8_t* mp3Buffer, uint32_t* mp3Bytes);

/*
 * Ends the stream. After a flush the stream's Info tag stays known until
 * beWriteInfoTag (or beWriteVBRHeader) writes it.
 */
BeResult beCloseStream(BeStream stream);

BeResult beVersion(BeVersionInfo* version);

/*
 * Writes the Info tag of the most recently flushed stream whose MP3 bytes
 * have the length of this file (after an ID3v2 tag), over its first frame.
 */
BeResult beWriteVBRHeader(const char* fileName);

/*
 * Writes the stream's Info tag over the first frame of the completed, closed
 * file (after an ID3v2 tag when the file starts with one) and forgets the
 * stream for good.
 */
BeResult beWriteInfoTag(BeStream stream, const char* fileName);

/* Entry point types, for callers that resolve the library at run time. */
typedef BeResult (*BeInitStreamFn)(const BeConfig*, uint32_t*, uint32_t*, BeStream*);
typedef BeResult (*BeEncodeChunkFn)(BeStream, uint32_t, const int16_t*, uint8_t*, uint32_t*);
typedef BeResult (*BeDeinitStreamFn)(BeStream, uint8_t*, uint32_t*);
typedef BeResult (*BeCloseStreamFn)(BeStream);
typedef BeResult (*BeVersionFn)(BeVersionInfo*);
typedef BeResult (*BeWriteVbrHeaderFn)(const char*);
typedef BeResult (*BeWriteInfoTagFn)(BeStream, const char*);

#ifdef __cplusplus
}

static_assert(sizeof(BeConfig) == 331, "the configuration record is 331 bytes");
static_assert(__builtin_offsetof(BeConfig, configKind) == 0);
static_assert(__builtin_offsetof(BeConfig, structVersion) == 4);
static_assert(__builtin_offsetof(BeConfig, structSize) == 8);
static_assert(__builtin_offsetof(BeConfig, inSampleRate) == 12);
static_assert(__builtin_offsetof(BeConfig, outSampleRate) == 16);
static_assert(__builtin_offsetof(BeConfig, mode) == 20);
static_assert(__builtin_offsetof(BeConfig, bitRate) == 24);
static_assert(__builtin_offsetof(BeConfig, maxBitRate) == 28);
static_assert(__builtin_offsetof(BeConfig, qualityPreset) == 32);
static_assert(__builtin_offsetof(BeConfig, mpegVersion) == 36);
static_assert(__builtin_offsetof(BeConfig, psychoModel) == 40);
static_assert(__builtin_offsetof(BeConfig, emphasis) == 44);
static_assert(__builtin_offsetof(BeConfig, privateBit) == 48);
static_assert(__builtin_offsetof(BeConfig, crc) == 52);
static_assert(__builtin_offsetof(BeConfig, copyrightBit) == 56);
static_assert(__builtin_offsetof(BeConfig, originalBit) == 60);
static_assert(__builtin_offsetof(BeConfig, writeVbrHeader) == 64);
static_assert(__builtin_offsetof(BeConfig, enableVbr) == 68);
static_assert(__builtin_offsetof(BeConfig, vbrQuality) == 72);
static_assert(__builtin_offsetof(BeConfig, abrBitRate) == 76);
static_assert(__builtin_offsetof(BeConfig, vbrMethod) == 80);
static_assert(__builtin_offsetof(BeConfig, noBitReservoir) == 84);
static_assert(__builtin_offsetof(BeConfig, strictIso) == 88);
static_assert(__builtin_offsetof(BeConfig, quality) == 92);
static_assert(__builtin_offsetof(BeConfig, reserved) == 94);
#else
_Static_assert(sizeof(BeConfig) == 331, "the configuration record is 331 bytes");
_Static_assert(__builtin_offsetof(BeConfig, quality) == 92, "quality at offset 92");
_Static_assert(__builtin_offsetof(BeConfig, reserved) == 94, "reserved at offset 94");
#endif

#endif /* PELMO_BLADEENC_H */
