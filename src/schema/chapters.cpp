/*
 * Lists, for each level of the chapter tree, the members the loader can fill. Chapters reaches
 * editions, editions reach atoms and atoms reach display strings, each through a vector member
 * that can hold repeated children. ChapterAtom has no entry for its own kind, which ends the tree
 * at one level of atoms.
 */
#include "schema/chapters.h"

const MasterLayout& ChapterDisplay::Layout() {
  static const MasterLayout layout = MasterLayout::For<ChapterDisplay>({
      Field<&ChapterDisplay::ChapString>(),
      Field<&ChapterDisplay::ChapLanguage>(),
      Field<&ChapterDisplay::ChapLanguageIETF>(),
      Field<&ChapterDisplay::ChapCountry>(),
  });
  return layout;
}

const MasterLayout& ChapterAtom::Layout() {
  // The static keeps the returned reference valid for later calls.
  static const MasterLayout layout = MasterLayout::For<ChapterAtom>({
      Field<&ChapterAtom::ChapterUID>(),
      Field<&ChapterAtom::ChapterTimeStart>(),
      Field<&ChapterAtom::ChapterTimeEnd>(),
      Field<&ChapterAtom::ChapterFlagHidden>(),
      Field<&ChapterAtom::ChapterFlagEnabled>(),
      Field<&ChapterAtom::ChapterSegmentUID>(),
      Field<&ChapterAtom::ChapterSegmentEditionUID>(),
      Field<&ChapterAtom::displays>(),
  });
  return layout;
}

const MasterLayout& EditionEntry::Layout() {
  static const MasterLayout layout = MasterLayout::For<EditionEntry>({
      Field<&EditionEntry::EditionUID>(),
      Field<&EditionEntry::EditionFlagHidden>(),
      Field<&EditionEntry::EditionFlagDefault>(),
      Field<&EditionEntry::EditionFlagOrdered>(),
      Field<&EditionEntry::atoms>(),
  });
  return layout;
}

const MasterLayout& Chapters::Layout() {
  static const MasterLayout layout = MasterLayout::For<Chapters>({Field<&Chapters::editions>()});
  return layout;
}
