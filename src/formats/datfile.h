// TDatFile: direct reader of attribute tables, dBase (.dbf) and MapInfo
// native (.dat, with the field types of its .tab header), and in-place writer
// of numeric N(11,3) cells. Record k of a network's table belongs to link k.
//
// Usage:
//   TDatFile t;
//   t.open_checked(path);                       // -32 when it cannot be opened
//   int f = t.resolve_field("speed", 0);         // -20 / -30
//   t.require_numeric(f);                        // -22
//   for (int32_t r = 1; r <= t.RecordCount(); ++r) v = t.ReadFloat(f, r);
//
// The plain operations (OpenRead, ReadString, ...) never throw for bad
// tables: an unreadable or malformed header leaves the object closed, and a
// field or record number out of range reads as empty. Only I/O errors of the
// underlying file throw FileError. The *_checked / resolve / require helpers
// throw KvError with the codes callers report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvo {

struct TDatField {
  std::string Name;        // upper case, at most 80 characters
  char FieldType = 'C';    // C text, N decimal text, X raw bytes, D date, S int16, I int32, F double, others as text
  uint8_t Length = 0;      // width in the record
  uint8_t Decimals = 0;
  uint8_t IndexNo = 255;   // 255 from a dBase header; index number of the .tab (0 = none)
  uint16_t Offset = 0;     // within a record; 1 for the first field (after the deletion byte)
};

class TDatFile {
 public:
  enum Kind : uint8_t { kDbf = 0, kDat = 1, kOther = 2 };

  TDatFile() = default;
  ~TDatFile() = default;
  TDatFile(const TDatFile&) = delete;
  TDatFile& operator=(const TDatFile&) = delete;

  // Open and read the header. On Linux the file and its .tab sibling are found
  // ignoring case. Return false (object closed) when the file cannot be opened,
  // its header is malformed or its records run past the end of the file.
  bool OpenRead(const std::string& path);
  bool OpenReadWrite(const std::string& path);
  void Close();
  bool IsOpen() const { return open_; }

  Kind TableKind() const { return kind_; }
  const std::string& FileName() const { return file_name_; }
  int16_t FieldCount() const { return static_cast<int16_t>(fields_.size()); }
  int32_t RecordCount() const { return record_count_; }
  uint16_t HeaderLength() const { return header_length_; }
  uint16_t RecordLength() const { return record_length_; }
  // Field 1..FieldCount(); anything else throws KvError(-30).
  const TDatField& Field(int field) const;
  // 1-based number of the field with this name (compared upper-cased), 0 when absent.
  int FieldIndex(const std::string& name) const;

  // The cell's bytes; dBase text loses its trailing blanks, .dat cells keep
  // every byte (including zero padding). Empty for a field or record out of range.
  std::string ReadString(int field, int32_t record) const;
  // ReadString cut at the first zero byte and without trailing blanks: the
  // text a user sees in either kind of table.
  std::string ReadText(int field, int32_t record) const;
  // I, S, F binary; other types parse the text ('.' separator). Values outside
  // +-2147483647 give 0; otherwise rounded to nearest, halves to even. Text
  // that is not a number gives 0.
  int32_t ReadInteger(int field, int32_t record) const;
  // As ReadInteger without rounding. Blank text gives 0, other text that is
  // not a number gives NaN.
  double ReadFloat(int field, int32_t record) const;

  // Write "      0.000" / the value with 3 decimals right-aligned in 11
  // characters (clamped to -999999.999 .. 9999999.999; NaN writes 0.000).
  // Nothing happens unless the field is 1..255 and <= FieldCount(), the
  // record is 1..RecordCount() and the table is open for writing. The field
  // type is not checked here: see require_n113.
  void ClearDecimal(int field, int32_t record);
  void WriteDecimal(int field, int32_t record, double value);

  // ---- checks with the callers' error codes (throw KvError) ----
  // OpenRead / OpenReadWrite or -32.
  void open_checked(const std::string& path, bool read_write = false);
  // The field with this number (number > 0) or name (number == 0):
  // -30 when the number is negative or above FieldCount(), -20 when the name is absent.
  int resolve_field(const std::string& name, int32_t number) const;
  void require_numeric(int field) const;  // F, I, N, S or -22
  void require_n113(int field) const;     // N with length 11 and 3 decimals or -21

  // Text of a cell as a number: '.' separator, blanks and zero bytes around it
  // ignored. Blank gives 0; anything else that is not a number gives NaN.
  static double parse_cell_number(const std::string& text);
  // The 11 characters WriteDecimal puts into a cell.
  static std::string decimal_text(double value);

 private:
  bool open(const std::string& path, platform::File::Mode mode);
  bool read_header();
  void read_tab(const std::string& tab_path);
  // Reads the cell's raw bytes (binary types: their fixed size); short at the end of the file.
  std::string raw_cell(int field, int32_t record) const;
  int64_t cell_position(const TDatField& f, int32_t record) const;
  // Copies n bytes at pos into out through a block of the file, as readers
  // go record by record and one read call per cell costs more than the cell;
  // returns the bytes there were (short at the end of the file).
  std::size_t read_cached(int64_t pos, char* out, std::size_t n) const;

  platform::File file_;
  std::string file_name_;
  Kind kind_ = kOther;
  bool open_ = false;
  bool writable_ = false;
  uint16_t header_length_ = 0;
  uint16_t record_length_ = 0;
  int32_t record_count_ = 0;
  std::vector<TDatField> fields_;  // fields_[0] is field 1
  mutable std::vector<char> block_;  // bytes of the file from block_pos_
  mutable int64_t block_pos_ = 0;
};

}  // namespace korvo
