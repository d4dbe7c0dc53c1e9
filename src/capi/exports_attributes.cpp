// Link attributes, speeds, limits and closures.
#include "capi/boundary.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/network.h"
#include "routing/attributes.h"

using namespace korvo;

namespace {
std::string text(const char* s) { return s ? s : ""; }
bool flag_set(int32_t flag) { return static_cast<int16_t>(flag) != 0; }
bool flag_one(int32_t flag) { return static_cast<int16_t>(flag) == 1; }

// path: nullptr for the network directory's attribute.bin.
int32_t load(int32_t oneway, const char* path) {
  return guard_int(
      [&] {
        TKorvoBase& b = kvbase();
        b.require_net();
        attr::attribute_load(b, path ? std::string(path) : b.file("attribute.bin"), flag_set(oneway));
        if (b.turnmode()) attr::install_uturn_rule(*calc());
        return 0;
      },
      kLoadFailed);
}
}  // namespace

KORVO_API(void) SetMode(int32_t mode) { guard_setting([&] { kvbase().set_mode(mode); }); }
KORVO_API(int32_t) GetMode(void) { return read_setting([&] { return kvbase().mode(); }); }

KORVO_API(int32_t) AttributeCreate(const char* filename) {
  return guard_int([&] {
    attr::attribute_create(kvbase(), text(filename));
    return 0;
  });
}

KORVO_API(int32_t) AttributeCreate2(const char* table, const char* fieldname, int32_t fieldno) {
  return guard_int([&] {
    attr::attribute_create2(kvbase(), text(table), text(fieldname), fieldno);
    return 0;
  });
}

KORVO_API(int32_t) AttributeLoad(int32_t oneway) { return load(oneway, nullptr); }
KORVO_API(int32_t) AttributeRead(int32_t oneway) { return load(oneway, nullptr); }
KORVO_API(int32_t) AttributeLoad2(int32_t oneway, const char* filename) {
  return load(oneway, filename ? filename : "");
}

KORVO_API(int32_t) AttributeSet(int32_t link, int32_t word) {
  return guard_int([&] {
    attr::attribute_set(kvbase(), link, word);
    return 0;
  });
}

KORVO_API(int32_t) AttributeSetBit(int32_t link, int32_t bit, int32_t flag) {
  return guard_int([&] {
    attr::attribute_set_bit(kvbase(), link, bit, flag_one(flag));
    return 0;
  });
}

KORVO_API(int32_t) ChangeMode(int32_t link, int32_t mode, int32_t flag) {
  return guard_int([&] {
    attr::change_mode(kvbase(), link, mode, flag_one(flag));
    return 0;
  });
}

KORVO_API(int32_t) CloseLinkFixed(int32_t link, int32_t status) {
  return guard_int(
      [&] {
        attr::close_link_fixed(kvbase(), link, status);
        return 0;
      },
      kLoadFailed);
}

KORVO_API(int32_t) LimitCreate(int32_t fileno, const char* filename) {
  return guard_int(
      [&] {
        attr::limit_create(kvbase(), fileno, text(filename));
        return 0;
      },
      kLoadFailed);
}

KORVO_API(int32_t) LimitCreate2(int32_t fileno, const char* table, const char* fieldname, int32_t fieldno) {
  return guard_int([&] {
    attr::limit_create2(kvbase(), fileno, text(table), text(fieldname), fieldno);
    return 0;
  });
}

KORVO_API(int32_t) LimitLoad(int32_t fileno, int32_t layer) {
  return guard_int(
      [&] {
        attr::limit_load(kvbase(), fileno, layer, false);
        return 0;
      },
      kLoadFailed);
}

KORVO_API(int32_t) LimitLoad_bitpattern(int32_t fileno, int32_t layer) {
  return guard_int(
      [&] {
        attr::limit_load(kvbase(), fileno, layer, true);
        return 0;
      },
      kLoadFailed);
}

KORVO_API(int32_t) LimitSet(int32_t layer, int32_t link, int32_t value) {
  return guard_int([&] {
    attr::limit_set(kvbase(), layer, link, value);
    return 0;
  });
}

KORVO_API(void) SetLimit(int32_t layer, int32_t value) {
  guard_void([&] { attr::set_limit(*calc(), layer, value); });
}

KORVO_API(void) SetSpeed(int32_t roadtype, double speed) {
  const NetworkLockHold hold;
  attr::set_speed(kvbase(), roadtype, speed);
}
KORVO_API(void) SetSpeedA(int32_t roadtype, float speed) {
  const NetworkLockHold hold;
  attr::set_speed(kvbase(), roadtype, speed);
}

KORVO_API(int32_t) ReadSpeed(const char* table, const char* fieldname, int32_t fieldno) {
  return guard_int([&] {
    attr::read_speed(kvbase(), text(table), text(fieldname), fieldno);
    return 0;
  });
}

KORVO_API(int32_t) SetLinkSpeed(int32_t link, double speed) {
  return guard_int([&] {
    attr::set_link_speed(kvbase(), link, speed);
    return 0;
  });
}

KORVO_API(int32_t) SetLinkSpeedA(int32_t link, float speed) { return SetLinkSpeed(link, speed); }

KORVO_API(int32_t) SetLinkSpeedDefault(int32_t link) {
  return guard_int(
      [&] {
        attr::set_link_speed_default(kvbase(), link);
        return 0;
      },
      kLoadFailed);
}

KORVO_API(int32_t) SetLinkTime(int32_t link, double minutes) {
  return guard_int([&] {
    attr::set_link_time(kvbase(), link, minutes);
    return 0;
  });
}

KORVO_API(int32_t) SetLinkTimeA(int32_t link, float minutes) { return SetLinkTime(link, minutes); }

KORVO_API(double) GetLinkSpeed(int32_t link) {
  return guard_double([&] { return attr::get_link_speed(kvbase(), link); });
}
KORVO_API(float) GetLinkSpeedA(int32_t link) {
  return guard_single([&] { return attr::get_link_speed(kvbase(), link); });
}
KORVO_API(double) GetLinkTime(int32_t link) {
  return guard_double([&] { return attr::get_link_time(kvbase(), link); });
}
KORVO_API(float) GetLinkTimeA(int32_t link) {
  return guard_single([&] { return attr::get_link_time(kvbase(), link); });
}

KORVO_API(int32_t) SetLinkResult(int32_t link, double value) {
  return guard_int([&] {
    attr::set_link_result(*calc(), link, value);
    return 0;
  });
}
KORVO_API(int32_t) SetLinkResultA(int32_t link, float value) { return SetLinkResult(link, value); }

KORVO_API(int32_t) CloseLink(int32_t link, int32_t status) {
  return guard_int([&] {
    attr::close_link(kvbase(), link, status);
    return 0;
  });
}

KORVO_API(int32_t) GetOpenStatus(int32_t link) {
  return guard_int([&] { return attr::get_open_status(kvbase(), link); });
}

KORVO_API(int32_t) GetNumberOfRestrictedLinks(int32_t status) {
  return guard_int([&] { return attr::get_number_of_restricted_links(kvbase(), status); });
}

KORVO_API(int32_t) GetItem(int32_t index) {
  return guard_int([&] { return attr::get_item(kvbase(), index); });
}
