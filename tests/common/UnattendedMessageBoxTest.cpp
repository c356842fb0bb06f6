#include "common/messagebox/UnattendedMessageBox.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace pelmo;

TEST(UnattendedMessageBox, OneLinePerMessageAlsoToTheLog) {
    std::ostringstream out;
    UnattendedMessageBox box(&out);
    std::vector<std::string> logged;
    box.Show("打开资源更新文件失败！", "");
    box.SetLogSink([&](const std::string& line) { logged.push_back(line); });
    box.Show("two\r\nlines", "错误");
    EXPECT_EQ(out.str(), "message: 打开资源更新文件失败！\nmessage: 错误: two  lines\n");
    EXPECT_EQ(logged, std::vector<std::string>{"message: 错误: two  lines"});
}
