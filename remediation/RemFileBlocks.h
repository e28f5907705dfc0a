/* Parameter blocks and exports of the file and folder families. Included by Remediation.h. */
#ifndef REM_FILE_BLOCKS_H
#define REM_FILE_BLOCKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of RemFileOpenParams.flags. */
enum {
  REM_OPEN_READ = 0x002,
  REM_OPEN_WRITE = 0x004,
  REM_OPEN_TRUNCATE = 0x008, /* with REM_OPEN_EXISTING: truncate; alone: create always */
  REM_OPEN_EXISTING = 0x010,
  REM_OPEN_CREATE_NEW = 0x020, /* wins over the two above */
  REM_OPEN_SHARE_READ = 0x100,
  REM_OPEN_SHARE_WRITE = 0x200,
  REM_OPEN_SHARE_DELETE = 0x400
};

/* Move methods of seeks and of the chunk origin. */
enum { REM_FROM_BEGIN = 0, REM_FROM_CURRENT = 1, REM_FROM_END = 2 };

typedef struct RemFileOpenParams {
  const RemWChar* path;
  uint32_t flags;
  RemHandle* handle; /* out */
} RemFileOpenParams;

typedef struct RemFileCloseParams {
  RemHandle handle;
} RemFileCloseParams;

typedef struct RemFileSeekParams {
  RemHandle handle;
  int64_t distance;
  uint32_t moveMethod;
  uint64_t* position; /* out, optional */
} RemFileSeekParams;

typedef struct RemFileReadParams {
  RemHandle handle;
  void* buffer;
  uint32_t count;
  uint64_t* countRead; /* out, optional */
} RemFileReadParams;

typedef struct RemFileWriteParams {
  RemHandle handle;
  const void* data;
  uint32_t count;
  uint64_t* countWritten; /* out, optional */
} RemFileWriteParams;

typedef struct RemFileDeleteParams {
  const RemWChar* path;
} RemFileDeleteParams;

typedef struct RemFileCopyParams {
  const RemWChar* source;
  const RemWChar* target;
  uint32_t deleteSource;
} RemFileCopyParams;

typedef struct RemFileAppendParams {
  const RemWChar* path;
  const void* data;
  uint32_t count;
  uint64_t* countWritten; /* out, optional */
} RemFileAppendParams;

typedef struct RemFileTruncateParams {
  const RemWChar* path;
  uint64_t newSize;
} RemFileTruncateParams;

typedef struct RemFileInsertChunkParams {
  const RemWChar* path;
  uint64_t offset;
  const void* data;
  uint32_t count;
  uint64_t* countWritten; /* out, optional */
} RemFileInsertChunkParams;

typedef struct RemFileRemoveChunkParams {
  const RemWChar* path;
  uint64_t offset;
  uint64_t length;
  uint32_t origin;        /* a move method */
  uint64_t* countRemoved; /* out, optional */
} RemFileRemoveChunkParams;

typedef struct RemFileGetAttribParams {
  const RemWChar* path;
  uint32_t attributes; /* written by the export */
} RemFileGetAttribParams;

typedef struct RemFileSetAttribParams {
  const RemWChar* path;
  uint32_t attributes;
} RemFileSetAttribParams;

typedef struct RemFileGetADSInfoParams {
  const RemWChar* path;
  RemWChar* buffer;      /* optional */
  uint32_t* size;        /* in/out, characters */
  uint32_t* streamCount; /* out */
} RemFileGetADSInfoParams;

typedef struct RemFileIsProtectedParams {
  const RemWChar* path;
  uint32_t* readOnly; /* out */
} RemFileIsProtectedParams;

typedef struct RemFileGetExpandedPathCountParams {
  const RemWChar* path;
  uint32_t* count; /* out */
} RemFileGetExpandedPathCountParams;
typedef RemFileGetExpandedPathCountParams RemFileGetAbbreviatedPathCountParams;

typedef struct RemFileGetExpandedPathParams {
  const RemWChar* path;
  uint32_t index;
  RemWChar* buffer; /* optional */
  uint32_t* size;   /* in/out, characters */
} RemFileGetExpandedPathParams;
typedef RemFileGetExpandedPathParams RemFileGetAbbreviatedPathParams;

typedef struct RemFileXlateFromDrivePrefixParams {
  const RemWChar* path;
  uint32_t length; /* characters of the path to translate */
  RemWChar* output;
  uint32_t* size; /* in/out, characters */
} RemFileXlateFromDrivePrefixParams;

typedef struct RemFolderCreateParams {
  const RemWChar* folder;
} RemFolderCreateParams;

typedef struct RemFolderDeleteParams {
  const RemWChar* folder;
} RemFolderDeleteParams;

typedef struct RemFolderCopyParams {
  const RemWChar* source;
  const RemWChar* target;
} RemFolderCopyParams;

typedef struct RemFolderFindFirstFileParams {
  const RemWChar* folder;
  RemHandle* searchRecord; /* out */
  RemWChar* name;          /* optional */
  uint32_t* size;          /* in/out, characters */
  uint32_t* attributes;    /* out, optional */
} RemFolderFindFirstFileParams;

typedef struct RemFolderFindNextFileParams {
  RemHandle searchRecord;
  RemWChar* name;       /* optional */
  uint32_t* size;       /* in/out, characters */
  uint32_t* attributes; /* out, optional */
} RemFolderFindNextFileParams;

typedef struct RemFolderFindFileCloseParams {
  RemHandle searchRecord;
} RemFolderFindFileCloseParams;

RemStatus RemFileOpen(RemFileOpenParams* p);
RemStatus RemFileClose(RemFileCloseParams* p);
RemStatus RemFileSeek(RemFileSeekParams* p);
RemStatus RemFileRead(RemFileReadParams* p);
RemStatus RemFileWrite(RemFileWriteParams* p);
RemStatus RemFileDelete(RemFileDeleteParams* p);
RemStatus RemFileCopy(RemFileCopyParams* p);
RemStatus RemFileAppend(RemFileAppendParams* p);
RemStatus RemFileTruncate(RemFileTruncateParams* p);
RemStatus RemFileInsertChunk(RemFileInsertChunkParams* p);
RemStatus RemFileRemoveChunk(RemFileRemoveChunkParams* p);
RemStatus RemFileGetAttrib(RemFileGetAttribParams* p);
RemStatus RemFileSetAttrib(RemFileSetAttribParams* p);
RemStatus RemFileGetADSInfo(RemFileGetADSInfoParams* p);
RemStatus RemFileIsProtected(RemFileIsProtectedParams* p);
RemStatus RemFileGetExpandedPathCount(RemFileGetExpandedPathCountParams* p);
RemStatus RemFileGetExpandedPath(RemFileGetExpandedPathParams* p);
RemStatus RemFileGetAbbreviatedPathCount(RemFileGetAbbreviatedPathCountParams* p);
RemStatus RemFileGetAbbreviatedPath(RemFileGetAbbreviatedPathParams* p);
RemStatus RemFileXlateFromDrivePrefix(RemFileXlateFromDrivePrefixParams* p);
RemStatus RemFolderCreate(RemFolderCreateParams* p);
RemStatus RemFolderDelete(RemFolderDeleteParams* p);
RemStatus RemFolderCopy(RemFolderCopyParams* p);
RemStatus RemFolderFindFirstFile(RemFolderFindFirstFileParams* p);
RemStatus RemFolderFindNextFile(RemFolderFindNextFileParams* p);
RemStatus RemFolderFindFileClose(RemFolderFindFileCloseParams* p);

/* The core binds this one by name. */
typedef RemStatus (*RemFileRemoveChunkFn)(RemFileRemoveChunkParams* p);

#ifdef __cplusplus
}
#endif

#endif
