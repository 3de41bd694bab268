// Placeholder: the bulletin file is being built.
#include "bulletin/bulletin_file.h"

namespace zental {

BulletinFile open_bulletin_file(Console&, const Settings&) { return BulletinFile{}; }
BulletinFile make_memory_bulletin() { return BulletinFile{}; }
void bulletin_write(BulletinFile&, std::string_view) {}
void close_bulletin_file(Console&, BulletinFile&) {}

}  // namespace zental
