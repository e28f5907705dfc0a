// libqdap.so: the exports of qdap_kit, linked whole; the engine comes from libQDTE.so.
