/* Every number the host or the filter reads as a result, named once.
 * Hosts compare against these values, so each is written out and never changes. */
#ifndef SHEETSTREAM_RESULTS_H
#define SHEETSTREAM_RESULTS_H

/* Results of the filter's stream routines. */
enum {
    SsResultOk = 0,
    SsResultReadFailed = 9,    /* VwStreamRead: the reader failed; reported with SOReportError */
    SsResultReaderStart = 18,  /* VwStreamSection: the reader could not start */
    SsResultNoBuffer = 461     /* VwStreamOpen: no heap for the text buffer */
};

/* Results of the XML pull reader, unsigned 16-bit. */
enum {
    SsReaderOk = 0,             /* a tag was read, or the call succeeded */
    SsReaderContent = 101,      /* UTXMLReadNextTag: character content stands before the next tag */
    SsReaderLimit = 0xFF96,     /* a resource limit was hit (depth, tag size) */
    SsReaderIoError = 0xFF97,   /* the host file could not be read or positioned */
    SsReaderPassedOver = 0xFF98,/* nothing to act on */
    SsReaderMalformed = 0xFF99, /* the document is not well-formed, or a stored position was refused */
    SsReaderEnd = 0xFF9B        /* end of the document */
};

/* EmitProperty: the property's content read failed. */
enum { SsPropertyReadFailed = 0xFFFF };

#endif
