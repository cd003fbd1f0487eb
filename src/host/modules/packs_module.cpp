// The archive library's calls as the packs take them (platform/dos_packs_library.h): the whole of
// libansilink_packs.so, which the executable loads the first time it meets a pack, and linked
// into the tests and benchmarks as it stands.
#include "host/modules/modules.h"
#include "platform/dos_packs_library.h"

namespace ansilink::modules {

const packs::ArchiveCalls* linkedArchiveCalls() {
    static const packs::ArchiveCalls calls = {
        &::archive_read_new,
        &::archive_read_free,
        &::archive_read_support_filter_gzip,
        &::archive_read_support_filter_bzip2,
        &::archive_read_support_filter_xz,
        &::archive_read_support_filter_lzma,
        &::archive_read_support_filter_zstd,
        &::archive_read_support_filter_compress,
        &::archive_read_support_format_zip,
        &::archive_read_support_format_7zip,
        &::archive_read_support_format_rar,
        &::archive_read_support_format_rar5,
        &::archive_read_support_format_lha,
        &::archive_read_support_format_tar,
        &::archive_read_support_format_raw,
        &::archive_read_set_callback_data,
        &::archive_read_set_read_callback,
        &::archive_read_set_skip_callback,
        &::archive_read_set_seek_callback,
        &::archive_read_open1,
        &::archive_read_open_memory,
        &::archive_read_next_header,
        &::archive_read_data,
        &::archive_read_data_block,
        &::archive_set_error,
        &::archive_error_string,
        &::archive_errno,
        &::archive_entry_pathname,
        &::archive_entry_hardlink,
        &::archive_entry_filetype,
        &::archive_entry_size,
        &::archive_entry_size_is_set,
        &::archive_entry_is_encrypted,
        &::archive_format,
        &::archive_filter_code,
        &::inflateInit2_,
        &::inflate,
        &::inflateEnd,
    };
    return &calls;
}

}  // namespace ansilink::modules

extern "C" const void* ansilinkArchiveCalls() { return ansilink::modules::linkedArchiveCalls(); }
