#pragma once

#include <QString>

struct cmark_node;

// Qt rich text of cmark-gfm nodes, every character from the model escaped. Rendering walks
// the tree without recursion and caps container nesting, so hostile input cannot exhaust the
// stack.
namespace MarkdownRichText {

// Literal text of a node; empty when it has none.
QString literal(cmark_node *node);
// Whether a node is of the named type (extension types have no enum value).
bool typeIs(cmark_node *node, const char *name);
// Plain text of a subtree (alt texts).
QString plainText(cmark_node *root);
// Rich text of a subtree. The root's own wrapper is left out for paragraphs and headings,
// whose look QML sets.
QString render(cmark_node *root);

} // namespace MarkdownRichText
