#include "VelmoCore/Actors/HomeWriter.h"

#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// A writer whose worker and loop the test turns by hand, one after the other.
class HomeWriterTest : public ::testing::Test {
 protected:
  TemporaryHome home;
  Loop loop;
  Loop worker;
  HomeWriter writer{loop.executor(), worker.executor()};
  // What each write was told, in the order it was told: its name and "ok" or the error's code.
  std::vector<std::string> told;

  fs::path file(const std::string& name) const { return home.home() / name; }
  HomeWriter::Done report(std::string name) {
    return [this, name = std::move(name)](std::exception_ptr failure) {
      std::string outcome = "ok";
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const fs::filesystem_error& error) {
          outcome = std::to_string(error.code().value());
        } catch (const std::exception& error) {
          outcome = error.what();
        }
      }
      told.push_back(name + " " + outcome);
    };
  }
  // Runs what the worker holds, then what it reported on the loop.
  void settle() {
    worker.settle();
    loop.settle();
  }
};

TEST_F(HomeWriterTest, WritesWholePrivateFilesOnTheWorkerAndReportsOnTheLoop) {
  int made = 0;
  writer.write(file("a.json"), [&made]() -> std::optional<std::string> {
    ++made;
    return std::string("{\"a\":1}");
  }, report("a"));
  loop.settle();
  EXPECT_EQ(made, 0) << "the content is made on the worker";
  EXPECT_FALSE(fs::exists(file("a.json")));

  worker.settle();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(contents(file("a.json")), "{\"a\":1}");
  EXPECT_EQ(mode(file("a.json")), 0600u);
  EXPECT_THAT(told, ::testing::IsEmpty()) << "reported on the loop";
  loop.settle();
  EXPECT_THAT(told, ::testing::ElementsAre("a ok"));
}

TEST_F(HomeWriterTest, TheLatestContentWinsAndLandsInTheOrderHandedOver) {
  std::vector<std::string> made;
  const auto content = [&made](std::string text) {
    return [&made, text]() -> std::optional<std::string> {
      made.push_back(text);
      return text;
    };
  };
  writer.write(file("a.json"), content("a1"), report("a1"));
  writer.write(file("b.json"), content("b1"), report("b1"));
  writer.write(file("a.json"), content("a2"), report("a2"));
  settle();
  // The first content of a, replaced before it started, is never made; its writer hears how the
  // newer one ended.
  EXPECT_THAT(made, ::testing::ElementsAre("b1", "a2"));
  EXPECT_THAT(told, ::testing::ElementsAre("b1 ok", "a1 ok", "a2 ok"));
  EXPECT_EQ(contents(file("a.json")), "a2");
  EXPECT_EQ(contents(file("b.json")), "b1");

  // A removal takes its turn after the write before it.
  writer.write(file("a.json"), std::string("a3"));
  writer.remove(file("a.json"), report("removed"));
  settle();
  EXPECT_FALSE(fs::exists(file("a.json")));
  writer.remove(file("a.json"), report("gone already"));
  writer.write(file("a.json"), std::string("a4"));
  settle();
  EXPECT_EQ(contents(file("a.json")), "a4");
  EXPECT_THAT(told, ::testing::ElementsAre("b1 ok", "a1 ok", "a2 ok", "removed ok", "gone already ok"));
}

TEST_F(HomeWriterTest, AFailedWriteLeavesTheFileAndSaysWhy) {
  writeFile(file("kept.json"), "old");
  fs::create_directories(file("folder.json"));  // the rename over a folder fails, even as root
  writer.write(file("folder.json"), std::string("new"), report("folder"));
  writer.write(file("kept.json"), []() -> std::optional<std::string> { throw std::runtime_error("cannot encode"); },
               report("kept"));
  writer.write(file("next.json"), std::string("next"), report("next"));
  settle();
  writer.remove(file("folder.json"), report("remove folder"));
  settle();
  EXPECT_THAT(told, ::testing::ElementsAre("folder 21", "kept cannot encode", "next ok", "remove folder 21"));
  EXPECT_EQ(contents(file("kept.json")), "old");
  EXPECT_TRUE(fs::is_directory(file("folder.json")));
  EXPECT_EQ(contents(file("next.json")), "next");
}

TEST_F(HomeWriterTest, WritesHandedOverLandWhenTheWriterIsGoneBeforeItsWorker) {
  {
    HomeWriter leaving(loop.executor(), worker.executor());
    leaving.write(file("last.json"), std::string("last"));
  }
  worker.settle();
  EXPECT_EQ(contents(file("last.json")), "last");
}

}  // namespace
}  // namespace velmo::testing
