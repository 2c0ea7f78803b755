// The folder tree's part of the folder-scale benchmark.
#pragma once

namespace lumi::bench {

// Subfolders appearing from outside in the shown folder, merged into the tree.
void BenchNewSubfolders(int count, int runs);
// A folder `depth` levels down chosen in the tree.
void BenchDeepFolder(int depth, int runs);
// A folder with `count` subfolders expanded in the tree.
void BenchExpandWide(int count, int runs);

} // namespace lumi::bench
