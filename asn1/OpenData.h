// ASN.1 open types: OpenData holds a decoded value, or the still-encoded
// octets of its contents, or both, or neither. TypeConstrainedOpenData is an
// open type whose description names the contained type; its create function
// makes the contained value at once.
#ifndef MOLVANE_ASN1_OPENDATA_H
#define MOLVANE_ASN1_OPENDATA_H

#include <memory>
#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class OpenData : public AbstractData, public detail::Allocator<OpenData> {
 public:
  explicit OpenData(const void* info = &theInfo) : AbstractData(info) {}
  // Takes ownership of data (may be null).
  OpenData(AbstractData* data, const void* info);
  OpenData(const OpenData& other);
  ~OpenData() override;
  OpenData& operator=(const OpenData& other);
  void swap(OpenData& other);

  bool has_data() const { return data != nullptr; }
  bool has_buf() const { return buf != nullptr; }
  AbstractData* get_data() { return data.get(); }
  const AbstractData* get_data() const { return data.get(); }
  std::vector<char>* get_buf() { return buf.get(); }
  const std::vector<char>* get_buf() const { return buf.get(); }
  // Take ownership of the argument (null empties), deleting the old one.
  void set_data(AbstractData* d) { data.reset(d); }
  void set_buf(std::vector<char>* b) { buf.reset(b); }
  // The kept octets, allocated (empty) when there are none.
  std::vector<char>& make_buf();
  AbstractData* release_data() { return data.release(); }
  // The decoded value is (strictly) valid; without one, octets are held.
  bool isValid() const;
  bool isStrictlyValid() const;

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
  static const InfoType theInfo;

 private:
  std::unique_ptr<AbstractData> data;
  std::unique_ptr<std::vector<char>> buf;
};

class TypeConstrainedOpenData : public OpenData {
 public:
  struct InfoType : AbstractData::InfoType {
    const void* contentInfo;  // the contained type's description; may be null
  };

  // Creates the contained value from contentInfo.
  explicit TypeConstrainedOpenData(const void* info);
  TypeConstrainedOpenData(const TypeConstrainedOpenData&) = default;
  ~TypeConstrainedOpenData() override {}
  TypeConstrainedOpenData& operator=(const TypeConstrainedOpenData&) = default;

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;

  static AbstractData* create(const void* info);
};

}  // namespace ASN1

#endif
