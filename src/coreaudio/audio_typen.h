/* The records and constants of the platform audio layer, in C layout, so
 * that the real-time callback (and the ring header it includes) needs nothing
 * from the rest of the program. Names and values are those of the platform
 * audio interface the tool was designed against. */
#ifndef ZAVREN_AUDIO_TYPEN_H
#define ZAVREN_AUDIO_TYPEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef uint32_t AudioObjectID;
typedef uint32_t AudioObjectPropertySelector;
typedef uint32_t AudioObjectPropertyScope;
typedef uint32_t AudioObjectPropertyElement;

/* Packs four characters big-endian: the first argument fills bits 24..31 and the last fills bits
   0..7. viererCode reads a status back in that order to print it as text. */
#define ZAVREN_VIERER(a, b, c, d) \
  ((uint32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

/* The property dispatch answers only the global scope and element 0. Any other scope or element
   fails as an unknown property. */
typedef struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
} AudioObjectPropertyAddress;

/* Its size also sets the size of EigenschaftsAntwort's value buffer, so no fixed-size answer can
   be larger than this record. */
typedef struct AudioStreamBasicDescription {
  double mSampleRate;
  uint32_t mFormatID;
  uint32_t mFormatFlags;
  uint32_t mBytesPerPacket;
  uint32_t mFramesPerPacket;
  uint32_t mBytesPerFrame;
  uint32_t mChannelsPerFrame;
  uint32_t mBitsPerChannel;
  uint32_t mReserved;
} AudioStreamBasicDescription;

/* mData points to mDataByteSize bytes holding mNumberChannels interleaved channels. */
typedef struct AudioBuffer {
  uint32_t mNumberChannels;
  uint32_t mDataByteSize;
  void* mData;
} AudioBuffer;

/* sizeof(AudioBufferList) covers only one AudioBuffer. A list with more buffers needs room for the
   extra entries placed right after the struct. */
typedef struct AudioBufferList {
  uint32_t mNumberBuffers;
  AudioBuffer mBuffers[1]; /* mNumberBuffers of them */
} AudioBufferList;

/* Which time fields hold meaning is given by the kAudioTimeStamp...Valid bits in mFlags. */
typedef struct AudioTimeStamp {
  double mSampleTime;
  uint64_t mHostTime;
  double mRateScalar;
  uint64_t mWordClockTime;
  uint32_t mFlags;
  uint32_t mReserved;
} AudioTimeStamp;

/* The unknown object (0) is how the pid-to-process lookup says "none". The system object (1) is
   where the list properties are read. */
enum {
  kAudioObjectUnknown = 0,
  kAudioObjectSystemObject = 1,
  kAudioObjectPropertyElementMain = 0
};

enum {
  kAudioObjectPropertyScopeGlobal = ZAVREN_VIERER('g', 'l', 'o', 'b'),
  kAudioHardwarePropertyProcessObjectList = ZAVREN_VIERER('p', 'r', 's', '#'),
  kAudioProcessPropertyPID = ZAVREN_VIERER('p', 'p', 'i', 'd'),
  kAudioProcessPropertyIsRunningInput = ZAVREN_VIERER('p', 'i', 'r', 'i'),
  kAudioProcessPropertyIsRunningOutput = ZAVREN_VIERER('p', 'i', 'r', 'o'),
  kAudioProcessPropertyBundleID = ZAVREN_VIERER('p', 'b', 'i', 'd'),
  kAudioHardwarePropertyTranslatePIDToProcessObject = ZAVREN_VIERER('i', 'd', '2', 'p'),
  kAudioHardwarePropertyDefaultOutputDevice = ZAVREN_VIERER('d', 'O', 'u', 't'),
  kAudioTapPropertyFormat = ZAVREN_VIERER('t', 'f', 'm', 't'),
  kAudioDevicePropertyNominalSampleRate = ZAVREN_VIERER('n', 's', 'r', 't'),
  kAudioHardwarePropertyDevices = ZAVREN_VIERER('d', 'e', 'v', '#'),
  kAudioDevicePropertyDeviceUID = ZAVREN_VIERER('u', 'i', 'd', ' '),
  kAudioHardwarePropertyTapList = ZAVREN_VIERER('t', 'p', 's', '#'),
  kAudioTapPropertyUID = ZAVREN_VIERER('t', 'u', 'i', 'd')
};

/* Status values. */
enum {
  kAudioHardwareNoError = 0,
  /* Not a four-character code. As an unsigned value its top byte is 0xFF, which is outside
     0x20..0x7E, so viererCode prints it as "-50". */
  kAudio_ParamError = -50,
  /* The cast keeps the packed codes as signed OSStatus values. The top bytes here are all
     printable, so viererCode renders them quoted. */
  kAudioHardwareNotRunningError = (int32_t)ZAVREN_VIERER('s', 't', 'o', 'p'),
  kAudioHardwareUnspecifiedError = (int32_t)ZAVREN_VIERER('w', 'h', 'a', 't'),
  kAudioHardwareUnknownPropertyError = (int32_t)ZAVREN_VIERER('w', 'h', 'o', '?'),
  kAudioHardwareBadPropertySizeError = (int32_t)ZAVREN_VIERER('!', 's', 'i', 'z'),
  kAudioHardwareIllegalOperationError = (int32_t)ZAVREN_VIERER('n', 'o', 'p', 'e'),
  kAudioHardwareBadObjectError = (int32_t)ZAVREN_VIERER('!', 'o', 'b', 'j'),
  kAudioHardwareBadDeviceError = (int32_t)ZAVREN_VIERER('!', 'd', 'e', 'v'),
  kAudioHardwareUnsupportedOperationError = (int32_t)ZAVREN_VIERER('u', 'n', 'o', 'p'),
  kAudioDevicePermissionsError = (int32_t)ZAVREN_VIERER('!', 'h', 'o', 'g')
};

enum {
  kAudioFormatLinearPCM = ZAVREN_VIERER('l', 'p', 'c', 'm'),
  /* Format flag bits are combined with OR in mFormatFlags. Float samples with packed layout set
     both bits. */
  kAudioFormatFlagIsFloat = 1u << 0,
  kAudioFormatFlagIsPacked = 1u << 3,
  kAudioTimeStampSampleTimeValid = 1u << 0,
  kAudioTimeStampHostTimeValid = 1u << 1
};

#ifdef __cplusplus
}
#endif

#endif
