// Building a new message in the image and storing it as the next numbered
// file of the directory.
#include <algorithm>

#include "msgbase/codec.h"
#include "msgbase/date_time.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_records.h"
#include "msgbase/text.h"

namespace morvalen {

using namespace msgdir;

namespace {

constexpr int32_t kTextStart = static_cast<int32_t>(kHeaderSize);
// Numbers tried when other programs keep taking the next one first, and
// after how many of them the directory is searched again.
constexpr int kCreateAttempts = 256;
constexpr int kSearchAfter = 16;

}  // namespace

void MsgDirBase::start_new_message() {
  clear_image();
  text_pos_ = kTextStart;
  building_ = true;
  loaded_number_ = 0;
  dest_address_.zone = dest_address_.point = 0;
  orig_address_.zone = orig_address_.point = 0;
}

void MsgDirBase::put_header_text(size_t offset, size_t max_length, const std::string& text) {
  text_to_fixed(text, max_length + 1, &image_[offset]);
}

void MsgDirBase::set_from(const std::string& name) { put_header_text(kFromName, kNameLength, name); }
void MsgDirBase::set_to(const std::string& name) { put_header_text(kToName, kNameLength, name); }
void MsgDirBase::set_subject(const std::string& subject) {
  put_header_text(kSubject, kSubjectLength, subject);
}

void MsgDirBase::set_cost(uint16_t cost) { encode_fixed16(&image_[kCost], cost); }
void MsgDirBase::set_reply_to(int32_t number) {
  encode_fixed16(&image_[kReplyTo], static_cast<uint16_t>(number));
}
void MsgDirBase::set_next_reply(int32_t number) {
  encode_fixed16(&image_[kNextReply], static_cast<uint16_t>(number));
}

void MsgDirBase::set_date(const std::string& date) {
  date_text_ = date.substr(0, 8);
  const std::string part = header_date_part(date);
  std::copy(part.begin(), part.end(), image_.begin() + kDateTime);
}

void MsgDirBase::set_time(const std::string& time) {
  time_text_ = time.substr(0, 5);
  // HH:MM gets ":00"; a time with seconds keeps its own.
  text_to_fixed((time + ":00").substr(0, 8), 9, &image_[kTimeOfDay]);
}

void MsgDirBase::end_open_line() {
  if (text_pos_ > kTextStart && static_cast<size_t>(text_pos_) <= image_.size() &&
      image_[text_pos_ - 1] != kCarriageReturn) {
    put_char(kCarriageReturn);
  }
}

// INTL carries zone:net/node only (FTS-0004); points travel in TOPT and
// FMPT, and other programs pass an INTL line on as they find it.
void MsgDirBase::put_intl_line() {
  end_open_line();
  NetAddress dest = dest_address_;
  NetAddress orig = orig_address_;
  dest.point = 0;
  orig.point = 0;
  put_line(std::string(1, static_cast<char>(kControlLineMark)) + "INTL " +
           address_to_text(dest) + " " + address_to_text(orig));
}

void MsgDirBase::set_dest_address(const NetAddress& address) {
  dest_address_ = address;
  encode_fixed16(&image_[kDestNet], address.net);
  encode_fixed16(&image_[kDestNode], address.node);
  if (address.point != 0) {
    end_open_line();
    put_line(std::string(1, static_cast<char>(kControlLineMark)) + "TOPT " +
             number_to_text(address.point));
  }
  if (orig_address_.zone != 0) put_intl_line();
}

void MsgDirBase::set_orig_address(const NetAddress& address) {
  orig_address_ = address;
  encode_fixed16(&image_[kOrigNet], address.net);
  encode_fixed16(&image_[kOrigNode], address.node);
  if (address.point != 0) {
    end_open_line();
    put_line(std::string(1, static_cast<char>(kControlLineMark)) + "FMPT " +
             number_to_text(address.point));
  }
  if (dest_address_.zone != 0) put_intl_line();
}

void MsgDirBase::put_char(uint8_t c) {
  // Characters beyond the image are dropped; a loaded text is not written over.
  if (!building_ || text_pos_ < kTextStart || static_cast<size_t>(text_pos_) >= image_.size()) {
    return;
  }
  image_[text_pos_++] = c;
  image_used_end_ = std::max(image_used_end_, static_cast<size_t>(text_pos_));
}

void MsgDirBase::put_string(const std::string& s) {
  // The same bytes and the same cut at the end of the image as put_char.
  if (!building_ || text_pos_ < kTextStart || static_cast<size_t>(text_pos_) >= image_.size()) {
    return;
  }
  const size_t count = std::min(s.size(), image_.size() - static_cast<size_t>(text_pos_));
  std::copy_n(s.begin(), count, image_.begin() + text_pos_);
  text_pos_ += static_cast<int32_t>(count);
  image_used_end_ = std::max(image_used_end_, static_cast<size_t>(text_pos_));
}

uint16_t MsgDirBase::write_message() {
  encode_packed_msb_first(&image_[kDateArrived], now_packed());
  encode_packed_msb_first(&image_[kDateWritten], packed_from_texts(date_text_, time_text_));

  // The file is created exclusively: when another program has taken the
  // number since the directory was last searched, the next number is tried,
  // rather than that message overwritten. One exclusive create per number:
  // searching the directory again before each would lose every race against
  // a writer that stores faster than a search takes (a tosser unpacking a
  // packet), and what holds the name may be something the search does not
  // count at all (a directory, a link). A run of taken numbers longer than
  // kSearchAfter sends us to search again, past what the others stored.
  BlockFile file;
  int32_t number = 0;
  uint16_t error = platform::kFileExists;
  for (int attempt = 0; attempt < kCreateAttempts && error == platform::kFileExists; ++attempt) {
    if (attempt % kSearchAfter == 0) {
      if (attempt > 0) numbers_.forget();
      number = std::max(get_highest_number(), number) + 1;
    } else {
      ++number;
    }
    if (number > kHighestNumber) return kMsgDirNumbersExhausted;
    assign_file(file, base_path_ + message_file_name(number));
    error = file.create_new(1);
  }
  if (error != 0) return error;

  // A message being built is its bytes so far; a loaded one is stored whole.
  const int32_t used = std::clamp(building_ ? text_pos_ : text_limit_, kTextStart,
                                  static_cast<int32_t>(kImageSize));
  // The NUL that ends the file follows the bytes used; in the image it is
  // already there (zero fill, or the NUL of a loaded text) unless they fill it.
  const uint8_t terminator = 0;
  // Nobody else has the new file open yet: no sharing conflict to retry.
  const bool nul_in_image = static_cast<size_t>(used) < image_.size() && image_[used] == 0;
  error = file.write(image_.data(), static_cast<uint32_t>(used + (nul_in_image ? 1 : 0)));
  if (error == 0 && !nul_in_image) error = file.write(&terminator, 1);
  const uint16_t close_error = file.close();
  if (error == 0) error = close_error;
  numbers_.note_created(base_path_, number);
  current_number_ = number;
  return error;
}

}  // namespace morvalen
