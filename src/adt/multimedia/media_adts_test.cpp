// The small media types: each reports its own number and name, is made by
// the registry from its prototype, keeps its base class's forms and
// comparisons, and is built by its constructor from a STRING.
#include "media_adts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bool_adt.h"
#include "func_id.h"
#include "media_fixture.h"
#include "video_adt.h"

namespace {

using T = AdtInfo;

// Makes values of the small media types through the registry, as a caller knowing just a type
// number would, and holds them against their base classes. One test runs a table of types through
// text and stored forms, one orders URLs, and one feeds STRING arguments to constructors by
// function id. Helpers not defined here (put, readText, writeText, stored, load) come in with the
// included headers.
class Media : public MediaTest {
 protected:
  // The caller owns the value. EXPECT_EQ doesn't stop the test, so a failed getInstance can leave
  // v null and the result empty.
  std::unique_ptr<baseAdt> make(T::_AttrType t) {
    baseAdt* v = nullptr;
    EXPECT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(t), v), 0);
    return std::unique_ptr<baseAdt>(v);
  }
  // The type's name as the registry writes it.
  static std::string name(const baseAdt& v) { return tarvAdtInfo.adtName[v.myType().baseType()]; }
};

TEST_F(Media, EachTypeHasItsNumberNameAndBaseForms) {
  struct Case {
    T::_AttrType type;
    int number;
    const char* name;
    const char* text;  // in the string scheme
    bool arrayBased;
  } cases[] = {
      {T::_UrlAdt, 26, "URL", "\"http://host/a b\"", false},
      {T::_AudioAdt, 20, "AUDIO", "3;<1, 2, 3>", true},
      {T::_GifAdt, 17, "GIF", "2;<4, 5>", true},
      {T::_Video1Adt, 23, "VIDEO1", "\"d0\", \"d1\", \"d2\"; 2; <5, 6>", true},
      {T::_Video2Adt, 24, "VIDEO2", "\"\", \"\", \"\"; 1; <9>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<baseAdt> v = make(c.type);
    // Has to be an ASSERT, since the lines below dereference v.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(static_cast<int>(v->myType().baseType()), c.number);
    EXPECT_EQ(name(*v), c.name);
    EXPECT_FALSE(tarvAdtInfo.isPlaceholder(c.number));
    EXPECT_EQ(tarvAdtInfo.isArrayBasedType(AdtInfo::AttrType(c.type)), c.arrayBased);
    // dupBaseType must give the media type itself: one inherited from StringAdt would yield a
    // plain StringAdt and fail both checks.
    std::unique_ptr<baseAdt> fresh(v->dupBaseType());
    EXPECT_EQ(typeid(*fresh), typeid(*v));
    EXPECT_EQ(fresh->myType().baseType(), c.type);

    // The same content in a value of the base class: the same text and
    // stored forms.
    std::unique_ptr<baseAdt> base(c.type == T::_UrlAdt ? static_cast<baseAdt*>(new StringAdt)
                                  : c.type == T::_AudioAdt || c.type == T::_GifAdt
                                      ? static_cast<baseAdt*>(new OneDArrayAdt<char>)
                                      : static_cast<baseAdt*>(new BlobAdt));
    // Both values read the same text, so GIF's "2;<4, 5>" goes through GifAdt and
    // OneDArrayAdt<char> alike, and a difference in the output below comes from the wrapper.
    ASSERT_EQ(readText(*v, c.text), 0);
    ASSERT_EQ(readText(*base, c.text), 0);
    EXPECT_EQ(writeText(*v), writeText(*base));
    EXPECT_EQ(writeText(*v, &AsciiStream::tarv_loadfiles),
              writeText(*base, &AsciiStream::tarv_loadfiles));
    EXPECT_EQ(stored(*v), stored(*base));
    // And the stored form reads back into the type.
    std::unique_ptr<baseAdt> back(v->dupBaseType());
    // Loads into a fresh value, so the content compared afterwards can only have come from the
    // stored bytes.
    ASSERT_EQ(load(*back, stored(*v)), 0);
    EXPECT_EQ(writeText(*back), writeText(*v));
    EXPECT_TRUE(back->equal(*v));
  }
}

TEST_F(Media, UrlValuesCompareAsStrings) {
  UrlAdt a, b, c;
  a.setStrVal("http://a");
  b.setStrVal("http://a");
  c.setStrVal("http://b");
  EXPECT_TRUE(a.equal(b));
  EXPECT_FALSE(a.equal(c));
  EXPECT_TRUE(a.lessThan(c));
  EXPECT_TRUE(c.greaterThan(a));
  EXPECT_TRUE(a.notEqual(c));
  // compare returns a status and puts the order in r. Starting at 0, r fails EXPECT_LT if compare
  // leaves it untouched.
  int r = 0;
  EXPECT_EQ(a.compare(c, r), 0);
  EXPECT_LT(r, 0);
}

TEST_F(Media, ConstructorsReadTheirValueFromAString) {
  // The VIDEO cases name these two entries in their text, so both are put before a constructor
  // runs.
  put("clip.mpg", "mpeg");
  put("clip.mpg.stat", std::string(4, '\0'));
  struct Case {
    T::_AttrType type;
    AdtInfo::FuncId f;
    const char* text;
    const char* written;
  } cases[] = {
      {T::_UrlAdt, T::_url_constructor, "http://x/y", "http://x/y"},
      {T::_GifAdt, T::_gif_constructor, "2;<1, 2>", "2;<1, 2>"},
      {T::_GifAdt, T::_array_based_constructor, "1;<7>", "1;<7>"},
      {T::_AudioAdt, T::_array_based_constructor, "1;<7>", "1;<7>"},
      {T::_Video1Adt, T::_video_constructor, "\"a\", \"b\", \"c\"; 1; <3>",
       "\"a\", \"b\", \"c\";1;<3>"},
      {T::_Video2Adt, T::_array_based_constructor, "\"\", \"\", \"\"; 0; <>", nullptr},
      {T::_VideoAdt, T::_array_based_constructor, "\"clip.mpg\";\"clip.mpg.stat\"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Four types share _array_based_constructor, so the result passed in, made beforehand with the
    // wanted type, is what tells the calls apart.
    std::unique_ptr<baseAdt> result = make(c.type);
    StringAdt text(c.text);
    UdfInput in;
    baseAdt* args[1] = {&text};
    in.init(nullptr, 1, args, c.f);
    UdfServices s;
    ASSERT_EQ(tarvAdtInfo.invokeBuiltIn(in, result.get(), s, nullptr), 0);
    EXPECT_EQ(result->myType().baseType(), c.type);
    // A null written skips the text comparison; such a case checks just the return code and the
    // type.
    if (c.written != nullptr) {
      EXPECT_EQ(writeText(*result), c.written);
    }
  }
  std::unique_ptr<baseAdt> video = make(T::_VideoAdt);
  StringAdt text("\"clip.mpg\";\"clip.mpg.stat\"");
  UdfInput in;
  baseAdt* args[1] = {&text};
  in.init(nullptr, 1, args, T::_array_based_constructor);
  UdfServices s;
  ASSERT_EQ(tarvAdtInfo.invokeBuiltIn(in, video.get(), s, nullptr), 0);
  auto& v = static_cast<VideoAdt&>(*video);
  // 4 is the length of "mpeg", put under clip.mpg above.
  EXPECT_EQ(v.get_data_size(), 4u);
  EXPECT_EQ(v.state(), VideoAdt::file_name_valid);
}

}  // namespace
