// The archive library the packs read through: libarchive's calls and zlib's inflate, in a table
// that a host fills the first time a pack is met (the desktop executable loads it from a module
// beside itself; the tests link it in). Until then, and for good when the host has none, no file
// is a pack: every archive is a plain file, as in a build without packs.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include "platform/dos_packs.h"

namespace ansilink::packs {

struct ArchiveCalls {
    decltype(&::archive_read_new) archive_read_new;
    decltype(&::archive_read_free) archive_read_free;
    decltype(&::archive_read_support_filter_gzip) archive_read_support_filter_gzip;
    decltype(&::archive_read_support_filter_bzip2) archive_read_support_filter_bzip2;
    decltype(&::archive_read_support_filter_xz) archive_read_support_filter_xz;
    decltype(&::archive_read_support_filter_lzma) archive_read_support_filter_lzma;
    decltype(&::archive_read_support_filter_zstd) archive_read_support_filter_zstd;
    decltype(&::archive_read_support_filter_compress) archive_read_support_filter_compress;
    decltype(&::archive_read_support_format_zip) archive_read_support_format_zip;
    decltype(&::archive_read_support_format_7zip) archive_read_support_format_7zip;
    decltype(&::archive_read_support_format_rar) archive_read_support_format_rar;
    decltype(&::archive_read_support_format_rar5) archive_read_support_format_rar5;
    decltype(&::archive_read_support_format_lha) archive_read_support_format_lha;
    decltype(&::archive_read_support_format_tar) archive_read_support_format_tar;
    decltype(&::archive_read_support_format_raw) archive_read_support_format_raw;
    decltype(&::archive_read_set_callback_data) archive_read_set_callback_data;
    decltype(&::archive_read_set_read_callback) archive_read_set_read_callback;
    decltype(&::archive_read_set_skip_callback) archive_read_set_skip_callback;
    decltype(&::archive_read_set_seek_callback) archive_read_set_seek_callback;
    decltype(&::archive_read_open1) archive_read_open1;
    decltype(&::archive_read_open_memory) archive_read_open_memory;
    decltype(&::archive_read_next_header) archive_read_next_header;
    decltype(&::archive_read_data) archive_read_data;
    decltype(&::archive_read_data_block) archive_read_data_block;
    decltype(&::archive_set_error) archive_set_error;
    decltype(&::archive_error_string) archive_error_string;
    decltype(&::archive_errno) archive_errno;
    decltype(&::archive_entry_pathname) archive_entry_pathname;
    decltype(&::archive_entry_hardlink) archive_entry_hardlink;
    decltype(&::archive_entry_filetype) archive_entry_filetype;
    decltype(&::archive_entry_size) archive_entry_size;
    decltype(&::archive_entry_size_is_set) archive_entry_size_is_set;
    decltype(&::archive_entry_is_encrypted) archive_entry_is_encrypted;
    decltype(&::archive_format) archive_format;
    decltype(&::archive_filter_code) archive_filter_code;
    decltype(&::inflateInit2_) inflateInit2_;
    decltype(&::inflate) inflate;
    decltype(&::inflateEnd) inflateEnd;
};

// The table, loaded on the first call; null when there is none. Safe on any thread.
const ArchiveCalls* archiveCalls();
// The loaded table, for code that runs only after archiveCalls() gave one (a reader opened).
const ArchiveCalls& arc();

}  // namespace ansilink::packs
