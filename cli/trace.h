// --trace: the host core's trace lines, gathered into a document's output
// buffer, which a drain empties as a renderer's is.
#pragma once

#include <functional>
#include <string>

#include "render/render.h"
#include "sheetstream/trace.hpp"

namespace sheetstream::cli {

class TraceBuffer final : public trace::LineSink {
public:
    TraceBuffer(std::string& out, std::function<void(std::string&)> drain = {})
        : out_(out), drain_(std::move(drain)) {}
    void Line(std::string line) override {
        out_ += line;
        out_ += '\n';
        if (drain_ && out_.size() > Renderer::DrainBytes) drain_(out_);
    }

private:
    std::string& out_;
    std::function<void(std::string&)> drain_;
};

}  // namespace sheetstream::cli
