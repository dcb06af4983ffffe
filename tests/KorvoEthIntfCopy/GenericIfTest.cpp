// The reflective adapters of the copy module, reached through the registry
// alone: what every attribute supports, the handler's instantiation and its
// database directory, iteration handed to the copy framework, conversions,
// list constructors and the two notification adapters.
#include <gtest/gtest.h>

#include "Cli/Session/EntityCopyHandler.h"
#include "KorvoEthIntfCopy/Catalogue.h"
#include "support/GenericIfProbe.h"

namespace {

using namespace GenericIfProbe;
using KorvoEthIntf::CopyHandlerDir;
using Handler = KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;

Orv::OrvType* record(const char* name) { return Orv::OrvType::type(name); }

// A copy-handler directory holding its handler.
struct Session {
  // Both directories are held here, so the raw pointers that adapters are built from stay valid
  // for the whole test. The constructor makes the handler, so handler() has one to adapt until a
  // test deletes it.
  Orv::Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  Orv::Ptr<Orv::Dir> sliceDir = new Orv::Dir("configSlice");
  Session() { dir->configDirCopyHandlerIs(); }
  GPtr handler(bool readOnly = false) const {
    return adapter(dir->configDirCopyHandler().get(), readOnly);
  }
};

TEST(CopyGenericIf, EveryAttributeSupportsExactlyItsOperations) {
  // Operation 0 reads an attribute or calls a function, 128 sets or instantiates, and 129 removes,
  // as the tests below use them. So a plain pointer attribute takes two, an instantiating child
  // takes three and a function takes only 0.
  const std::vector<G::OpId> read{0}, readWrite{0, 128}, instantiate{0, 128, 129};
  const struct {
    bool onHandler;
    const char* attribute;
    const std::vector<G::OpId>& ops;
  } cells[] = {
      {true, "intfConfigSliceDir", readWrite},
      {true, "filteredAttribute", instantiate},
      {true, "handleEntity", read},
      {true, "sliceBasePath", read},
      {true, "newSlice", read},
      {true, "doDeleteOrReset", read},
      {false, "configDirCopyHandler", instantiate},
  };
  for (const auto& c : cells) {
    // A new Session for each row, so nothing done while probing one attribute carries over to the
    // next.
    Session s;
    GPtr g = c.onHandler ? s.handler() : adapter(s.dir.get());
    EXPECT_EQ(g->type()->qualifiedName(), c.onHandler
                                              ? "KorvoEthIntf::EthPhyIntfConfigDirCopyHandler"
                                              : "KorvoEthIntf::CopyHandlerDir");
    const Orv::AttributeId id = g->attributeId(c.attribute);
    // Id 0 belongs to no attribute; stopping here keeps a name that was not found from being
    // probed as an id.
    ASSERT_NE(id, 0u) << c.attribute;
    EXPECT_EQ(g->attributeString(id), c.attribute);
    EXPECT_EQ(acceptedOps(*g, id), c.ops) << c.attribute;
  }
}

TEST(CopyGenericIf, TheHandlerIsInstantiatedWithAnEmptyListOnly) {
  Orv::Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  GPtr g = adapter(dir.get());
  // The argument count is checked before anything is made: after the refusal the directory still
  // has no handler.
  EXPECT_EQ(thrown([&] { op(*g, "configDirCopyHandler", 128, nullptr, list({value(true)})); }),
            "too many arguments for configDirCopyHandler");
  EXPECT_FALSE(dir->configDirCopyHandler());
  GPtr h = op(*g, "configDirCopyHandler", 128, nullptr, list({}));
  ASSERT_TRUE(dir->configDirCopyHandler());
  EXPECT_EQ(h->genericObject(), dir->configDirCopyHandler().get());
  EXPECT_EQ(op(*g, "configDirCopyHandler", 128, nullptr, list({}))->genericObject(),
            h->genericObject())
      << "kept once made";
  // The remove operation hands back the handler it took out, so it can still be compared although
  // the directory no longer holds one.
  EXPECT_EQ(op(*g, "configDirCopyHandler", 129)->genericObject(), h->genericObject());
  EXPECT_FALSE(dir->configDirCopyHandler());
}

TEST(CopyGenericIf, TheDatabaseDirectoryIsSetAndReadBackReadOnly) {
  Session s;
  GPtr h = s.handler();
  EXPECT_FALSE(op(*h, "intfConfigSliceDir", 0));
  // The set operation itself answers null, so the new value is checked through the C++ getter and
  // then through operation 0.
  EXPECT_FALSE(op(*h, "intfConfigSliceDir", 128, nullptr, adapter(s.sliceDir.get())));
  EXPECT_EQ(s.dir->configDirCopyHandler()->intfConfigSliceDir(), s.sliceDir);
  GPtr back = op(*h, "intfConfigSliceDir", 0);
  EXPECT_EQ(back->genericObject(), s.sliceDir.get());
  EXPECT_TRUE(back->isReadOnly()) << "held as a constant directory";
  // A CopyHandlerDir is an entity but does not convert to Orv::Dir, so it is refused, and the text
  // of the exception is the type name of the object passed in.
  EXPECT_EQ(thrown([&] { op(*h, "intfConfigSliceDir", 128, nullptr, adapter(s.dir.get())); }),
            "CopyHandlerDir");
  // A null value clears it.
  EXPECT_FALSE(op(*h, "intfConfigSliceDir", 128, nullptr, nullptr));
  EXPECT_FALSE(s.dir->configDirCopyHandler()->intfConfigSliceDir());
  // The handler behind this adapter is writable, as the calls above show; it is the read-only flag
  // of the adapter that makes the operation fail.
  EXPECT_EQ(thrown([&] { op(*s.handler(true), "intfConfigSliceDir", 128); }),
            "attempting to modify a const instance");
}

TEST(CopyGenericIf, FunctionsDecodeTheirArguments) {
  Session s;
  GPtr h = s.handler();
  EXPECT_EQ(Orv::valueOf<Orv::String8>(
                *op(*h, "sliceBasePath", 0, nullptr,
                    list({value(Orv::String8("/s")), value(Orv::String8("Linecard3"))}))),
            "/s/Linecard3.intfConfig/");
  // A null in a string slot is refused with the parameter's name as the text. handleEntity gets
  // four nulls, and the text names its fourth parameter, the string path, not one of the pointers
  // before it.
  EXPECT_EQ(thrown([&] {
              op(*h, "sliceBasePath", 0, nullptr, list({value(Orv::String8("/s")), nullptr}));
            }),
            "slice");
  EXPECT_EQ(thrown([&] {
              op(*h, "handleEntity", 0, nullptr, list({nullptr, nullptr, nullptr, nullptr}));
            }),
            "path");
  // newSlice works on the directory it is given and not on the one stored in the handler:
  // intfConfigSliceDir is not set in this test, yet the slice appears in s.sliceDir.
  GPtr slice = op(*h, "newSlice", 0, nullptr,
                  list({adapter(s.sliceDir.get()), value(Orv::String8("Linecard3"))}));
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->type()->qualifiedName(), "Interface::EthPhyIntfConfigDir");
  EXPECT_TRUE(s.sliceDir->entityPtr("Linecard3"));
}

TEST(CopyGenericIf, InheritedAttributesAndIterationGoToTheCopyFramework) {
  Session s;
  GPtr h = s.handler();
  // The framework's externalDest is the base adapter's, settable there.
  const Orv::AttributeId externalDest = Cli::Session::EntityCopyHandler::externalDestAttrId;
  EXPECT_FALSE(h->attributeOp(G::AttributeOp(externalDest, 0), nullptr, nullptr));
  // The id belongs to the base class, so the handler's adapter has to pass the operation on; the
  // C++ getter below shows that it reached the same handler object.
  h->attributeOp(G::AttributeOp(externalDest, 128), nullptr, adapter(s.sliceDir.get()));
  EXPECT_EQ(s.dir->configDirCopyHandler()->externalDest().get(),
            static_cast<Orv::Entity*>(s.sliceDir.get()));
  // No collection of its own: the framework's adapter answers, naming the
  // ids by its own record (which does not have the handler's own).
  EXPECT_EQ(thrown([&] { h->attributeIteratorConst(externalDest); }),
            "iteration not supported by attribute externalDest");
  EXPECT_EQ(thrown([&] {
              h->attributeIteratorKeyConst(Glue::attrId<Handler>("intfConfigSliceDir"),
                                           value(true));
            }),
            "iteration not supported by attribute id 514");
}

TEST(CopyGenericIf, AdaptersConvertToTheSessionTypes) {
  Session s;
  GPtr h = s.handler();
  for (const char* t : {"KorvoEthIntf::EthPhyIntfConfigDirCopyHandler",
                        "Cli::Session::EntityCopyGlobalSessionHandler",
                        "Cli::Session::EntityCopyHandler", "Orv::Entity", "Orv::PtrInterface"})
    EXPECT_NE(h->voidPtrIs(record(t)), nullptr) << t;
  // voidPtrIs returns a bare void pointer, which must be cast back to exactly the type asked for.
  // A base may lie at another address than the whole object, so the comparison is made after the
  // cast.
  EXPECT_EQ(static_cast<Cli::Session::EntityCopyHandler*>(
                h->voidPtrIs(record("Cli::Session::EntityCopyHandler"))),
            s.dir->configDirCopyHandler().get());
  EXPECT_EQ(thrown([&] { h->voidPtrIs(record("Orv::Dir")); }), "EthPhyIntfConfigDirCopyHandler");
  EXPECT_EQ(thrown([&] { adapter(s.dir.get())->voidPtrIs(record("Orv::Dir")); }), "CopyHandlerDir");
}

TEST(CopyGenericIf, TypeRecordsMakeBothTypesFromArgumentLists) {
  // The one argument is the name of the new directory. The adapter is the only hold the test has
  // on the object, so the object is read while dir lives.
  GPtr dir = record("KorvoEthIntf::CopyHandlerDir")
                 ->genericIf(list({value(Orv::String8("byName"))}).get(), false);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->strRep(), dir->genericObject()->orvStrep());
  EXPECT_EQ(dynamic_cast<Orv::Entity*>(dir->genericObject())->name(), "byName");
  GPtr h = record("KorvoEthIntf::EthPhyIntfConfigDirCopyHandler")->genericIf(list({}).get(), false);
  ASSERT_TRUE(h);
  EXPECT_FALSE(op(*h, "intfConfigSliceDir", 0));
  EXPECT_EQ(thrown([&] {
              record("KorvoEthIntf::EthPhyIntfConfigDirCopyHandler")
                  ->genericIf(list({value(true)}).get(), false);
            }),
            "too many arguments for EthPhyIntfConfigDirCopyHandler");
}

TEST(CopyGenericIf, NotificationAdaptersReportTheChangedAttribute) {
  Orv::Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  GPtr g = adapter(dir.get());
  std::vector<Orv::AttributeId> heard;
  g->attributeObserverIs([&](G&, Orv::AttributeId id) { heard.push_back(id); });
  dir->configDirCopyHandlerIs();
  // This adapter can be made only once the directory has its handler, and its observer must be set
  // before the changes that follow, or they would go unheard.
  GPtr h = adapter(dir->configDirCopyHandler().get());
  std::vector<Orv::AttributeId> heardByHandler;
  h->attributeObserverIs([&](G&, Orv::AttributeId id) { heardByHandler.push_back(id); });
  Orv::Ptr<Orv::Dir> sliceDir = new Orv::Dir("configSlice");
  dir->configDirCopyHandler()->intfConfigSliceDirIs(sliceDir);
  dir->configDirCopyHandler()->filteredAttributeIs();
  dir->configDirCopyHandler()->externalDestIs(sliceDir.get());
  // Removal is a change of the directory, so it is the second entry in heard, after the creation;
  // the handler's observer gets nothing for it.
  dir->configDirCopyHandlerDel();
  constexpr Orv::AttributeId handlerId = Glue::attrId<CopyHandlerDir>("configDirCopyHandler");
  EXPECT_EQ(heard, (std::vector<Orv::AttributeId>{handlerId, handlerId}));
  EXPECT_EQ(heardByHandler,
            (std::vector<Orv::AttributeId>{Glue::attrId<Handler>("intfConfigSliceDir"),
                                           Glue::attrId<Handler>("filteredAttribute"),
                                           Cli::Session::EntityCopyHandler::externalDestAttrId}));
  // Only the notification adapter is in the list, and it leaves with its adapter.
  const std::uint32_t count = dir->orvNotifiees().count();
  // The count was taken while the adapter still lived, so the difference of one is the notifiee it
  // had put in the list.
  g = nullptr;
  EXPECT_EQ(dir->orvNotifiees().count(), count - 1);
}

}  // namespace
